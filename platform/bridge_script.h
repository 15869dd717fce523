#pragma once
// The page side of the bridge, the same for every engine: it gives the page
// `window.taviHost` and speaks to the engine's relay only through events on the shared
// document, as JSON text. A call is "tavi-bridge-call" with {id, message}; its answer is
// "tavi-bridge-answer" with {id, value} or {id, error}. The relay runs where the page
// cannot reach it and adds the document's address to each message.

namespace platform {

extern const char* const page_bridge;

}  // namespace platform
