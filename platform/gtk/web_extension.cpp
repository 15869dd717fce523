// Loaded into the web process. On the host's "tavi-release" message it gives back what the
// pages' script engine and allocators hold for garbage: the engine's young-generation
// collections promote every question's short-lived objects, and with them the page nodes they
// point at, to an old generation it collects only at browser-sized thresholds, and freed
// memory stays with the allocators until asked for. Each release also drops what WebKit
// drops under memory pressure (caches of styles, fonts and resources); a message carrying
// TRUE comes once the pages rest after use and takes the critical path, which also drops
// the code the engine compiled for them, kept otherwise for the process's life and compiled
// again when next needed.
//
// None of these has a public call; the entry points are looked up by name, and a release
// without them does what it can.
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

namespace {

using Collect = void (*)(JSContextRef);
using Release = void (*)();
using Handler = void* (*)();
using Relieve = void (*)(void* handler, bool critical, bool synchronous);

template <typename F>
F lookup(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// Every page of the process shares one script heap, so one page's context collects it all.
void release(WebKitWebPage* page, bool resting) {
  static const Collect full = lookup<Collect>("JSSynchronousGarbageCollectForDebugging");
  static const Release fast_malloc = lookup<Release>("_ZN3WTF27releaseFastMallocFreeMemoryEv");
  static const Handler pressure = lookup<Handler>("_ZN3WTF21MemoryPressureHandler9singletonEv");
  static const Relieve relieve =
      lookup<Relieve>("_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE");
  // WebKit's own release under memory pressure: its caches of styles, fonts and resources,
  // and once at rest (critical) the compiled code as well.
  if (pressure && relieve) relieve(pressure(), resting, true);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef ctx = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (ctx) {
    if (full) full(ctx);
    else JSGarbageCollect(ctx);
  }
  if (fast_malloc) fast_malloc();
  malloc_trim(0);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), "tavi-release") != 0) return FALSE;
  GVariant* resting = webkit_user_message_get_parameters(message);
  release(page, resting && g_variant_is_of_type(resting, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(resting));
  webkit_user_message_send_reply(message, webkit_user_message_new("tavi-release", nullptr));
  return TRUE;
}

void on_page(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* ext) {
  g_signal_connect(ext, "page-created", G_CALLBACK(on_page), nullptr);
}
