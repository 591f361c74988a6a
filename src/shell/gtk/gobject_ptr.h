// Owners of GObjects and GLib allocations: one release each, no copies.
#pragma once

#include <glib-object.h>

#include <memory>

namespace orvane_desktop::shell {

template <class T, auto Free = g_object_unref>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    explicit GObjectPtr(T* owned) : owned_(owned) {}

    T* get() const { return owned_.get(); }
    void reset(T* owned = nullptr) { owned_.reset(owned); }
    explicit operator bool() const { return owned_ != nullptr; }

  private:
    struct Release {
        void operator()(T* p) const { Free(p); }
    };
    std::unique_ptr<T, Release> owned_;
};

// A signal handler from a captureless lambda (`+[](...) {...}`); unlike G_CALLBACK it takes
// lambdas whose parameter lists hold commas.
template <class R, class... A>
GCallback to_callback(R (*handler)(A...)) {
    return reinterpret_cast<GCallback>(handler);
}

}  // namespace orvane_desktop::shell
