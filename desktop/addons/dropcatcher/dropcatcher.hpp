#pragma once
// The addon's pieces shared with its test build.
#include <node_api.h>

#include <string>
#include <vector>

namespace dropcatcher {

// Queues an event to the host callback; dropped when none is held.
void Emit(const char* event, const std::vector<std::string>& paths);
void defineFunction(napi_env env, napi_value exports, const char* name, napi_callback cb);
void registerExports(napi_env env, napi_value exports);
// The test build's extra exports: a view tree and drags over the drag-and-drop layer.
void registerTestingExports(napi_env env, napi_value exports);

}  // namespace dropcatcher
