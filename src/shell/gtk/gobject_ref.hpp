// An owned GObject reference, dropped when its owner goes: Ref<GdkPixbuf>, Ref<JSCValue>, ...
// Shared by the shell and its web-process extension.
// Thread: the thread that may use the object.
#pragma once

#include <glib-object.h>

#include <memory>

namespace wug::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <typename T>
using Ref = std::unique_ptr<T, GObjectUnref>;

}  // namespace wug::shell::gtk
