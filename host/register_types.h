#pragma once
// Registers every type the start scene and the content may name: the engine's UI and media types and
// the host's, view's and script utilities' components.

namespace host {

void RegisterTypes();

}  // namespace host
