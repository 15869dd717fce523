#pragma once
// Scripts the host evaluates in its pages. Each calls an optional hook of the page. They are
// fixed texts: what changes from one call to the next is passed as `data`.

namespace hooks {

inline constexpr const char* reveal_mascot = "window.pausePet?.(false);window.resetMotion?.()";
inline constexpr const char* pause_mascot = "window.pausePet?.(true)";
inline constexpr const char* stop_recording = "window.stopRecording15?.()";
inline constexpr const char* end_desktop = "window.endDesktop16?.()";
inline constexpr const char* fold_mini = "window.foldMini?.(true)";
inline constexpr const char* focus_ask = "document.querySelector('#ask')?.focus()";
inline constexpr const char* chat_reveal = "window.taviReveal15?.()";
inline constexpr const char* chat_boot_retry =
    "if(document.querySelector('#app[hidden]')&&!document.querySelector('#boot15')&&!sessionStorage.retry15)"
    "{sessionStorage.retry15='1';location.reload()}";
inline constexpr const char* chat_pulse = "window.taviPulse?.()";
inline constexpr const char* mascot_watchdog = "if(!document.querySelector('#pet'))location.reload()";
inline constexpr const char* chat_title = "document.title='Тави AI — Чат'";
// The style name ("mono" or "color") as data.
inline constexpr const char* style = "localStorage.macStyle15=localStorage.interface8=data;window.applyTheme?.()";
// x, y, t, scale, ex, ey; a number that JSON cannot hold comes as its name ("NaN", "Infinity").
inline constexpr const char* pet_moved = "window.petMoved?.(...data.map(Number))";
inline constexpr const char* wake_mascot = "window.pausePet?.(false);window.mood?.('listen')";
inline constexpr const char* resume_listening = "window.resumeListening?.()";
// Each of these takes its one argument as data.
inline constexpr const char* mood = "window.mood?.(data)";
inline constexpr const char* apply_outfit = "window.applyOutfit?.(data)";
inline constexpr const char* preview_drop = "window.previewDrop?.(data)";
inline constexpr const char* selection = "window.taviSelection?.(data)";
inline constexpr const char* quiet = "window.taviQuiet=data;window.quietChange?.()";

}  // namespace hooks
