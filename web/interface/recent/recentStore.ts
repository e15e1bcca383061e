/**
 * The recent-files list in the web view's IndexedDB: database "wugsound", store "recent-files"
 * keyed by the entry's time. The database is opened for each operation and closed afterwards.
 */
import {
  keptData,
  newestFirst,
  recentDeletions,
  storedHandle,
  type RecentFile,
  type RecentHandle,
} from "./recentFiles";
import { indexedDbUnavailableText } from "./texts";

export const recentDatabaseName = "wugsound";
export const recentDatabaseVersion = 1;
export const recentStoreName = "recent-files";

/** Where the list lives and what time it is; tests give their own. */
export interface RecentStoreEnvironment {
  /** The IndexedDB factory; undefined or null when the platform has none. */
  indexedDB?: IDBFactory | null;
  now?: () => number;
}

function factoryOf(environment: RecentStoreEnvironment): IDBFactory | null {
  if ("indexedDB" in environment) return environment.indexedDB ?? null;
  return (globalThis as { indexedDB?: IDBFactory }).indexedDB ?? null;
}

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function transactionDone(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () =>
      reject(transaction.error ?? new Error("The transaction was aborted."));
  });
}

/** Opens the database, creating the store on first use. */
export function openRecentDatabase(environment: RecentStoreEnvironment = {}): Promise<IDBDatabase> {
  const factory = factoryOf(environment);
  if (!factory) return Promise.reject(new Error(indexedDbUnavailableText));
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(recentDatabaseName, recentDatabaseVersion);
    } catch (error) {
      reject(error);
      return;
    }
    request.onupgradeneeded = () => {
      const database = request.result;
      if (!database.objectStoreNames.contains(recentStoreName)) {
        database.createObjectStore(recentStoreName, { keyPath: "time" });
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function readAll(database: IDBDatabase): Promise<RecentFile[]> {
  const transaction = database.transaction(recentStoreName, "readonly");
  return requestResult(
    transaction.objectStore(recentStoreName).getAll() as IDBRequest<RecentFile[]>,
  );
}

export interface FileToRemember {
  name: string;
  handle?: RecentHandle;
  data?: Uint8Array | ArrayBuffer | null;
}

/**
 * Writes run one after another: each reads the list before it decides what to replace and prune,
 * so two at once would both keep an entry for the same file, or both prune the same oldest one.
 */
let writes: Promise<void> = Promise.resolve();

/**
 * Remembers a file that was opened or saved: it replaces any entry for the same file and pushes
 * the oldest out beyond 8. Bytes over 32 MiB are not kept. Never fails: on any error the list
 * may stay as it was.
 */
export function rememberRecentFile(
  file: FileToRemember,
  environment: RecentStoreEnvironment = {},
): Promise<void> {
  const write = writes.then(() => rememberNow(file, environment));
  writes = write;
  return write;
}

async function rememberNow(
  file: FileToRemember,
  environment: RecentStoreEnvironment,
): Promise<void> {
  let database: IDBDatabase | null = null;
  try {
    const data = keptData(file.data);
    const handle = storedHandle(file.handle);
    database = await openRecentDatabase(environment);
    const existing = await readAll(database);
    const deletions = await recentDeletions(existing, { name: file.name, handle });
    const transaction = database.transaction(recentStoreName, "readwrite");
    const done = transactionDone(transaction);
    try {
      const store = transaction.objectStore(recentStoreName);
      for (const time of deletions) store.delete(time);
      store.put({ time: (environment.now ?? Date.now)(), name: file.name, handle, data });
    } catch (error) {
      // An entry that cannot be stored (a handle that cannot be cloned) must not take the
      // deletions through without it.
      done.catch(() => {});
      transaction.abort();
      throw error;
    }
    await done;
  } catch {
    // Remembering is a convenience; a failure leaves the list as it was.
  } finally {
    database?.close();
  }
}

/** Every entry, newest first; an empty list on any error. */
export async function listRecentFiles(
  environment: RecentStoreEnvironment = {},
): Promise<RecentFile[]> {
  let database: IDBDatabase | null = null;
  try {
    database = await openRecentDatabase(environment);
    return newestFirst(await readAll(database));
  } catch {
    return [];
  } finally {
    database?.close();
  }
}
