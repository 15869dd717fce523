#pragma once
// Scripts the host evaluates in its pages. Each calls an optional hook of the page.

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
inline constexpr const char* style_prefix = "localStorage.macStyle15=localStorage.interface8='";
inline constexpr const char* style_suffix = "';window.applyTheme?.()";
inline constexpr const char* pet_moved_prefix = "window.petMoved?.(";
inline constexpr const char* wake_mascot = "window.pausePet?.(false);window.mood?.('listen')";
inline constexpr const char* resume_listening = "window.resumeListening?.()";
inline constexpr const char* mood_prefix = "window.mood?.('";
inline constexpr const char* mood_suffix = "')";
inline constexpr const char* apply_outfit_prefix = "window.applyOutfit?.(";
inline constexpr const char* preview_drop_prefix = "window.previewDrop?.(";
inline constexpr const char* selection_prefix = "window.taviSelection?.(";
inline constexpr const char* quiet_prefix = "window.taviQuiet=";
inline constexpr const char* quiet_suffix = ";window.quietChange?.()";

}  // namespace hooks
