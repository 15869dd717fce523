// Downloads a page starts (a link with a download name, a blob it saves): each lands in the
// Downloads folder under a free name, created new, and the page that started it hears how
// it went through window.downloadDone?.({asked, name, ok, error}).
#include "platform/linux/downloads.h"

#include <unistd.h>

#include "platform/gtk/shell_private.h"

namespace platform::gtk {

namespace {

struct Job {
  GtkShell* shell;
  std::string label;  // the window that started it
  std::string path;   // the reserved file, once there is one
  std::string asked;  // the name the page gave
  std::string name;
  std::string error;
};

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      g_snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

void tell(Job* job, bool ok) {
  if (job->label.empty()) return;
  std::string data = "{\"asked\":" + json_text(job->asked) + ",\"name\":" + json_text(job->name) +
                     ",\"ok\":" + (ok ? "true" : "false") + ",\"error\":" + (ok ? "null" : json_text(job->error)) + "}";
  job->shell->eval(job->label, "window.downloadDone?.(data)", data);
}

gboolean decide(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* job = static_cast<Job*>(data);
  auto folder = downloads_folder();
  job->asked = suggested ? suggested : "";
  job->name = download_name(job->asked);
  if (!folder) {
    job->error = "Нет папки загрузок";
  } else if (auto spot = reserve_download(*folder, suggested ? suggested : "")) {
    job->path = spot->path;
    job->name = spot->name;
    // The empty file is ours: WebKit may write into it, and into nothing else.
    webkit_download_set_allow_overwrite(download, TRUE);
    gchar* uri = g_filename_to_uri(spot->path.c_str(), nullptr, nullptr);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
  } else {
    job->error = "Не удалось сохранить файл в «Загрузки»";
  }
  webkit_download_cancel(download);
  return TRUE;
}

void failed(WebKitDownload*, GError*, gpointer data) {
  auto* job = static_cast<Job*>(data);
  // Nothing half-written stays behind.
  if (!job->path.empty()) ::unlink(job->path.c_str());
  job->path.clear();
  if (job->error.empty()) job->error = "Не удалось сохранить файл в «Загрузки»";
}

void finished(WebKitDownload* download, gpointer data) {
  auto* job = static_cast<Job*>(data);
  tell(job, job->error.empty());
  g_signal_handlers_disconnect_by_data(download, job);
  delete job;
}

}  // namespace

void GtkShell::download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  auto* job = new Job{shell, {}, {}, {}, {}, {}};
  WebKitWebView* view = webkit_download_get_web_view(download);
  for (auto& [label, w] : shell->wins_)
    if (w->view == view) job->label = label;
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide), job);
  g_signal_connect(download, "failed", G_CALLBACK(failed), job);
  g_signal_connect(download, "finished", G_CALLBACK(finished), job);
}

void GtkShell::watch_downloads() {
  g_signal_connect(ctx_, "download-started", G_CALLBACK(&GtkShell::download_started), this);
}

}  // namespace platform::gtk
