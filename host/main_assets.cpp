// The asset loading service Lua borrows from Main: loads by key and label, instances, releases.
#include "host/main.h"

namespace host {

void Main::ReleaseLoadHandle(int64_t id) {
    auto it = _loadHandle.find(id);
    if (it == _loadHandle.end() || !it->second.IsValid()) return;
    engine::content::OperationHandle handle = it->second;
    _loadHandle.erase(it);
    handle.Release();
}

void Main::ReleaseLoadHandle() {
    // A snapshot: releasing may run code that touches the registry.
    std::vector<engine::content::OperationHandle> handles;
    for (auto& [id, handle] : _loadHandle) handles.push_back(handle);
    _loadHandle.clear();
    for (auto& handle : handles)
        if (handle.IsValid()) handle.Release();
}

}  // namespace host
