import { activeSound, type EditableDocument } from "./documentEdits";
import { editLabels, mixLayerName } from "./editTexts";
import type { SelectionRange } from "./history";
import { maxLayers, type Layer } from "./layer";
import { mixLayers } from "./mix";

/** One step that replaces the layer list, the edited layer and the selection. */
export interface LayersEdit {
  readonly label: string;
  readonly layers: readonly Layer[];
  readonly activeIndex: number;
  readonly sel: SelectionRange;
}

const noSelection = (): SelectionRange => ({ start: 0, end: 0 });

/** Whether a document is as it was made new: one empty layer, no name, nothing to undo. */
export function isUntouched(doc: EditableDocument, name: string, canUndo: boolean): boolean {
  return doc.layers.length === 1 && activeSound(doc).length === 0 && name === "" && !canUndo;
}

export function canAddLayer(layers: readonly Layer[]): boolean {
  return layers.length < maxLayers;
}

export function canRemoveLayer(layers: readonly Layer[]): boolean {
  return layers.length > 1;
}

export function canMergeLayers(layers: readonly Layer[]): boolean {
  return layers.length > 1 && layers.some((layer) => layer.enabled);
}

/**
 * Appends `layer` and makes it the edited one; an untouched document gives up its empty layer
 * for it. Null when the document already holds the most layers.
 */
export function addLayerEdit(
  doc: EditableDocument,
  layer: Layer,
  untouched: boolean,
): LayersEdit | null {
  if (!canAddLayer(doc.layers)) return null;
  const layers = untouched ? [layer] : [...doc.layers, layer];
  return {
    label: editLabels.addLayer,
    layers,
    activeIndex: layers.length - 1,
    sel: noSelection(),
  };
}

/** Drops the edited layer; its right-hand neighbour, or the new last layer, becomes edited. */
export function removeLayerEdit(doc: EditableDocument): LayersEdit | null {
  if (!canRemoveLayer(doc.layers)) return null;
  const layers = doc.layers.filter((_, i) => i !== doc.activeIndex);
  return {
    label: editLabels.removeLayer,
    layers,
    activeIndex: Math.min(doc.activeIndex, layers.length - 1),
    sel: noSelection(),
  };
}

/** Replaces every layer by the mix of the enabled ones at the first layer's rate. */
export function mergeLayersEdit(doc: EditableDocument): LayersEdit | null {
  if (!canMergeLayers(doc.layers)) return null;
  const sound = mixLayers(doc.layers);
  return {
    label: editLabels.mergeLayers,
    layers: [{ name: mixLayerName, enabled: true, sound }],
    activeIndex: 0,
    sel: noSelection(),
  };
}

/** Includes the edited layer in the mix or mutes it, keeping the edited layer and selection. */
export function layerEnabledEdit(doc: EditableDocument, enabled: boolean): LayersEdit {
  const layers = doc.layers.map((layer, i) =>
    i === doc.activeIndex ? { ...layer, enabled } : layer,
  );
  return {
    label: enabled ? editLabels.enableLayer : editLabels.muteLayer,
    layers,
    activeIndex: doc.activeIndex,
    sel: { start: doc.sel.start, end: doc.sel.end },
  };
}
