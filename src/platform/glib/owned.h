#pragma once
// Owners of GLib objects where g_autoptr cannot go: members, and types whose
// library declares no automatic cleanup.

#include <glib-object.h>

#include <memory>

namespace tavrin::glib {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// A reference to a GObject, released with the owner.
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

template <typename T, auto Release>
struct ReleaseWith {
  void operator()(T* value) const { Release(value); }
};

// A reference to a value that is not a GObject (a boxed type, a GIOChannel),
// released with the owner through its own unref function.
template <typename T, auto Release>
using RefPtr = std::unique_ptr<T, ReleaseWith<T, Release>>;

}  // namespace tavrin::glib
