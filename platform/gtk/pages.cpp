#include <libsoup/soup.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/bridge_script.h"
#include "platform/gtk/shell_private.h"

namespace platform::gtk {

namespace {

// The page bridge. The message handler lives in an isolated script world whose start-up
// script runs in the top frame only, so no frame can reach it; the page's own world
// talks to it through events on the shared document, as JSON text.
const char* const bridge_world = "tavi-bridge";

// WebKit's relay, in the isolated world: the one place that holds the message handler.
const char* const world_bridge = R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavi;
  if (!handler) return;
  document.addEventListener("tavi-bridge-call", function (e) {
    var call;
    try { call = JSON.parse(e.detail); } catch (_) { return; }
    if (!call || typeof call.id !== "number") return;
    function answer(a) { document.dispatchEvent(new CustomEvent("tavi-bridge-answer", { detail: JSON.stringify(a) })); }
    // The document's own address, which the page cannot change, goes with every call.
    var message = call.message && typeof call.message === "object" ? call.message : {};
    message.from = location.href;
    handler.postMessage(JSON.stringify(message)).then(
      function (v) { answer({ id: call.id, value: JSON.parse(v) }); },
      function (err) { answer({ id: call.id, error: String(err && err.message !== undefined ? err.message : err) }); });
  });
})())JS";

void add_script(WebKitUserContentManager* ucm, const char* source, const char* world) {
  WebKitUserScript* us =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
}

}  // namespace

// The web processes' own memory limit, in MB (see open_context).
constexpr guint kMemoryLimitMb = 600;

namespace {

// Seconds between the checks of give_back_memory; TAVI_RELEASE_SECONDS sets it for tests.
guint release_every() {
  const char* v = g_getenv("TAVI_RELEASE_SECONDS");
  guint n = v ? guint(g_ascii_strtoull(v, nullptr, 10)) : 0;
  return n > 0 && n <= 3600 ? n : 60;
}

// The web extension beside the program in a build, or under PREFIX/lib/tavi once installed.
std::string web_extension_dir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string dir = std::filesystem::path(std::string(exe, size_t(n))).parent_path();
  for (std::string candidate : {dir + "/web-extension", dir + "/../lib/tavi/web-extension"})
    if (g_file_test((candidate + "/libtavi-pages.so").c_str(), G_FILE_TEST_IS_REGULAR)) return candidate;
  return {};
}

}  // namespace

void GtkShell::open_context() {
  // WebKit's network process writes the cookies and page storage, with the umask it was
  // started under: it is started here under a private one, and the companion's own files
  // keep the user's.
  mode_t user_mask = ::umask(077);
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", opts_.data_dir.c_str(), "base-cache-directory", opts_.cache_dir.c_str(), nullptr);
  // The pages' script engine keeps its garbage until memory pressure is felt, and by default
  // that is only near a third of the machine's memory: the web process then grows with every
  // question, mood and frame. A limit of its own makes it collect and drop caches at
  // kMemoryLimitMb / 3 and harder at half; nothing is ever killed for it.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kMemoryLimitMb);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 10);
  ctx_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", dm, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(dm);
  webkit_web_context_set_sandbox_enabled(ctx_, opts_.sandbox);
  webkit_web_context_set_cache_model(ctx_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx_, "tavi", &GtkShell::serve, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "tavi");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "tavi");
  cookies_ = webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(ctx_));
  webkit_cookie_manager_set_persistent_storage(cookies_, (opts_.data_dir + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_cookie_manager_get_accept_policy(cookies_, nullptr, nullptr, nullptr);
  ::umask(user_mask);
  watch_downloads();
  // The sandbox shows the web process only the folders it is given.
  std::string extensions = web_extension_dir();
  if (!extensions.empty()) {
    if (opts_.sandbox) webkit_web_context_add_path_to_sandbox(ctx_, extensions.c_str(), TRUE);
    g_signal_connect_data(
        ctx_, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* ctx, gpointer dir) {
          webkit_web_context_set_web_extensions_directory(ctx, static_cast<const char*>(dir));
        }),
        g_strdup(extensions.c_str()), [](gpointer dir, GClosure*) { g_free(dir); }, GConnectFlags(0));
  }
  g_timeout_add_seconds(release_every(), &GtkShell::give_back_memory, this);
}

// Every minute in which the pages did anything, the web process is asked to drop its caches,
// collect fully and hand its free memory back (see web_extension.cpp). The first quiet minute
// after a busy one goes deeper and also drops the code the engine compiled for the pages; a
// minute is quiet with no more than kQuietCalls, which lets the chat's own background poll
// through. A companion at rest is left alone after that.
constexpr unsigned kQuietCalls = 8;

gboolean GtkShell::give_back_memory(gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!self->uses_ && !self->rest_due_) return G_SOURCE_CONTINUE;
  bool busy = self->uses_ > kQuietCalls;
  bool resting = self->rest_due_ && !busy;
  self->rest_due_ = busy;
  self->uses_ = 0;
  // The host's own share of the busy minutes: answers, relayed requests, curl's buffers.
  if (resting) malloc_trim(0);
  // One script heap per web process: in the shared process, one page's release is all of them.
  bool shared_done = false;
  for (auto& [label, w] : self->wins_) {
    if (!w->view || !w->loaded) continue;
    bool shared = self->opts_.shared_process && !w->spec.own_process;
    if (shared && shared_done) continue;
    webkit_web_view_send_message_to_page(
        w->view, webkit_user_message_new("tavi-release", g_variant_new_boolean(resting)), nullptr, nullptr, nullptr);
    shared_done = shared_done || shared;
  }
  return G_SOURCE_CONTINUE;
}

WebKitUserContentManager* GtkShell::page_content(Win* w) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  add_script(ucm, world_bridge, bridge_world);
  add_script(ucm, page_bridge, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "tavi", bridge_world);
  g_signal_connect(ucm, "script-message-with-reply-received::tavi",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                                  gpointer d) -> gboolean {
                     static_cast<Win*>(d)->shell->message(static_cast<Win*>(d), msg, reply);
                     return TRUE;
                   }),
                   w);
  for (const auto& src : w->spec.init_scripts) add_script(ucm, src.c_str(), nullptr);
  return ucm;
}

void GtkShell::serve(WebKitURISchemeRequest* req, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  GUri* u = g_uri_parse(webkit_uri_scheme_request_get_uri(req), G_URI_FLAGS_NONE, nullptr);
  std::string host = u && g_uri_get_host(u) ? g_uri_get_host(u) : "";
  std::string path = u && g_uri_get_path(u) ? g_uri_get_path(u) : "";
  if (u) g_uri_unref(u);
  if (path.empty() || path == "/") path = "/index.html";
  std::string_view mime, bytes;
  bool found =
      g_ascii_strcasecmp(host.c_str(), "localhost") == 0 && self->opts_.asset && self->opts_.asset(path, mime, bytes);
  static const char missing[] = "Не найдено";
  if (!found) {
    mime = "text/plain; charset=utf-8";
    bytes = std::string_view(missing, sizeof missing - 1);
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), gssize(bytes.size()), nullptr);
  WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(stream, gint64(bytes.size()));
  std::string type(mime);
  webkit_uri_scheme_response_set_content_type(res, type.c_str());
  webkit_uri_scheme_response_set_status(res, found ? 200 : 404, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(res, headers);
  webkit_uri_scheme_request_finish_with_response(req, res);
  g_object_unref(res);
  g_object_unref(stream);
}

// A page's call: the caller is this window and the address it shows now.
void GtkShell::message(Win* w, JSCValue* msg, WebKitScriptMessageReply* reply) {
  char* text = jsc_value_is_string(msg) ? jsc_value_to_string(msg) : nullptr;
  const char* uri = webkit_web_view_get_uri(w->view);
  webkit_script_message_reply_ref(reply);
  JSCContext* ctx = jsc_value_get_context(msg);
  g_object_ref(ctx);
  auto done = std::make_shared<std::atomic<bool>>(false);
  Reply answer = [this, reply, ctx, done](Result<std::string> r) {
    if (done->exchange(true)) return;
    auto send = [reply, ctx, r] {
      if (ok(r)) {
        JSCValue* v = jsc_value_new_string(ctx, value(r).c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, failure(r).c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    };
    if (std::this_thread::get_id() == main_id_) send();
    else post(send);
  };
  ++uses_;
  if (!text || !message_handler_) answer(Failure{"Неверный вызов"});
  else message_handler_(w->spec.label, uri ? uri : "", text, answer);
  g_free(text);
}

void GtkShell::on_message(
    std::function<void(const std::string&, const std::string&, const std::string&, Reply)> handler) {
  message_handler_ = std::move(handler);
}

namespace {

// The body a window runs: the data arrives as JSON text and is parsed in the page.
std::string function_body(const std::string& script) { return "data = JSON.parse(data);\n" + script; }

// The arguments of one call, owned here: WebKit only reads them, so a floating reference
// passed straight in would never be released, one small leak per evaluation.
struct DataArgument {
  GVariant* value;
  explicit DataArgument(const std::string& data) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "data", g_variant_new_string(data.c_str()));
    value = g_variant_ref_sink(g_variant_builder_end(&b));
  }
  ~DataArgument() { g_variant_unref(value); }
  DataArgument(const DataArgument&) = delete;
  DataArgument& operator=(const DataArgument&) = delete;
};

}  // namespace

void GtkShell::ran(const std::string& label, const std::string& text) {
  scripts_[label].insert(std::hash<std::string>{}(text));
  ++uses_;
}

std::size_t GtkShell::scripts_run(const std::string& label) {
  return sync([&] {
    auto it = scripts_.find(label);
    return it == scripts_.end() ? std::size_t(0) : it->second.size();
  });
}

bool GtkShell::eval(const std::string& label, const std::string& script, const std::string& data) {
  return request(label, [&](Win* w) {
    std::string body = function_body(script);
    ran(w->spec.label, body);
    DataArgument args(data);
    webkit_web_view_call_async_javascript_function(w->view, body.c_str(), gssize(body.size()), args.value, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  });
}

bool GtkShell::emit(const std::string& label, const std::string& event, const std::string& payload) {
  std::string name = event;
  for (char& c : name)
    if (c == '"' || c == '\\' || (unsigned char)c < 0x20) c = '_';
  return eval(label, "window.taviHost&&window.taviHost._receive(data[0],data[1])",
              "[\"" + name + "\"," + payload + "]");
}

// No string eval, which a page's content security policy may forbid: the script runs as
// the awaited expression of a function body, or, when it is statements rather than one
// expression, as a script whose completion value is taken (not awaited).
void GtkShell::eval_value(const std::string& label, const std::string& script, const std::string& data,
                          std::function<void(Result<std::string>)> done) {
  struct Job {
    GtkShell* shell;
    std::string label, script;
    std::function<void(Result<std::string>)> done;
  };
  auto* job = new Job{this, label, script, std::move(done)};
  bool found = request(label, [&](Win* w) {
    std::string body = function_body("const v = await (" + script +
                                     "\n);\nconst t = JSON.stringify(v);\nreturn t === undefined ? 'null' : t;");
    ran(w->spec.label, body);
    DataArgument args(data);
    webkit_web_view_call_async_javascript_function(
        w->view, body.c_str(), gssize(body.size()), args.value, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* job = static_cast<Job*>(data);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (v) {
            char* s = jsc_value_to_string(v);
            job->done(std::string(s ? s : "null"));
            g_free(s);
            g_object_unref(v);
            delete job;
            return;
          }
          bool statements = err && g_str_has_prefix(err->message, "SyntaxError");
          std::string why = err ? err->message : "evaluation failed";
          g_clear_error(&err);
          if (!statements) {
            job->done(Failure{why});
            delete job;
            return;
          }
          job->shell->ran(job->label, job->script);
          webkit_web_view_evaluate_javascript(
              WEBKIT_WEB_VIEW(src), job->script.c_str(), gssize(job->script.size()), nullptr, nullptr, nullptr,
              [](GObject* src, GAsyncResult* res, gpointer data) {
                auto* job = static_cast<Job*>(data);
                GError* err = nullptr;
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
                if (!v) {
                  job->done(Failure{err ? err->message : "evaluation failed"});
                  g_clear_error(&err);
                } else {
                  char* json = jsc_value_to_json(v, 0);
                  job->done(std::string(json ? json : "null"));
                  g_free(json);
                  g_object_unref(v);
                }
                delete job;
              },
              job);
        },
        job);
  });
  if (!found) {
    job->done(Failure{"no window " + label});
    delete job;
  }
}

Result<std::string> GtkShell::cookie_header(const std::string& label, const std::string& address) {
  if (std::this_thread::get_id() == main_id_) return Failure{"cookie query from the main thread"};
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  bool found = request(label, [&](Win*) {
    auto* keep = new std::shared_ptr<std::promise<Result<std::string>>>(promise);
    webkit_cookie_manager_get_cookies(
        cookies_, address.c_str(), nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* p = static_cast<std::shared_ptr<std::promise<Result<std::string>>>*>(data);
          GError* err = nullptr;
          GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(src), res, &err);
          if (err) {
            (*p)->set_value(Failure{err->message});
            g_error_free(err);
          } else {
            std::string header;
            for (GList* l = list; l; l = l->next) {
              auto* c = static_cast<SoupCookie*>(l->data);
              if (!header.empty()) header += "; ";
              header += std::string(soup_cookie_get_name(c)) + "=" + soup_cookie_get_value(c);
            }
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            (*p)->set_value(header);
          }
          delete p;
        },
        keep);
  });
  if (!found) return Failure{"no window " + label};
  return future.get();
}

}  // namespace platform::gtk
