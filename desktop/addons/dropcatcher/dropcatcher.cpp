// dropcatcher: takes file-promise drags onto the host's window (drags whose files the source writes
// only on drop), receives the files into a fresh drop folder and reports each step to the host.
// Ordinary drags, and all drags while disabled, go on to the views' own behaviour. The host's native
// window handle is an X window id; its drags arrive over XDND (see appkit/DragAndDrop.hpp).
#include "dropcatcher.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appkit/DragAndDrop.hpp"
#include "foundation/UUID.hpp"
#include "tavro/PrivateFolder.hpp"
#include "tavro/Utf8.hpp"

namespace dropcatcher {

using appkit::DragIMP;
using appkit::DragSelector;
using appkit::DraggingInfo;
using appkit::View;
using appkit::ViewClass;

namespace {

constexpr int kMaxHooks = 8;
constexpr unsigned kCopyOperation = 1;

struct HookRecord {
    ViewClass* cls = nullptr;
    DragIMP original[appkit::kDragSelectorCount];  // empty when the class did not respond
};

HookRecord g_hooks[kMaxHooks];
int g_hookCount = 0;
// Set on the host's JavaScript thread, read where the drags arrive.
std::atomic<bool> g_enabled{false};
std::atomic<bool> g_owningDrag{false};

// The host callback. Emit runs on queue threads too, so it is swapped and used under this lock.
std::mutex g_tsfnLock;
napi_threadsafe_function g_tsfn = nullptr;

struct EventRecord {
    char* name;
    int32_t count;
    char** paths;
};

void freeRecord(EventRecord* r) {
    for (int32_t i = 0; i < r->count; ++i) std::free(r->paths[i]);
    std::free(r->paths);
    std::free(r->name);
    delete r;
}

HookRecord* entryFor(const ViewClass* cls) {
    for (const ViewClass* c = cls; c; c = c->superclass())
        for (int i = 0; i < g_hookCount; ++i)
            if (g_hooks[i].cls == c) return &g_hooks[i];
    return nullptr;
}

unsigned forward(DragSelector s, View& self, DraggingInfo* info, const std::vector<std::string>* types,
                 unsigned none) {
    HookRecord* entry = entryFor(&self.viewClass());
    if (!entry || !entry->original[static_cast<int>(s)]) return none;
    DragIMP imp = entry->original[static_cast<int>(s)];
    return imp(self, info, types);
}

bool carriesOnlyPromises(DraggingInfo* info) {
    auto* pb = info ? info->draggingPasteboard() : nullptr;
    return pb && pb->fileURLs.empty() && !pb->promises.empty();
}

// One accepted drop: its paths and the promised files still outstanding.
struct Drop {
    std::mutex lock;
    std::vector<std::string> paths;
    int outstanding = 0;
    int receiversLeft = 0;
    bool finished = false;
};

// Sends the final event once: when every promised file has been reported, or when the sources are
// done with fewer reports than promised. Later reports change nothing.
void finishIfDue(const std::shared_ptr<Drop>& drop, bool receiverDone) {
    std::vector<std::string> paths;
    {
        std::lock_guard guard(drop->lock);
        if (receiverDone) --drop->receiversLeft;
        if (drop->finished || (drop->outstanding > 0 && drop->receiversLeft > 0)) return;
        drop->finished = true;
        paths = drop->paths;
    }
    if (paths.empty()) Emit("error", {});
    else Emit("drop", paths);
}

unsigned performDrop(DraggingInfo* info) {
    g_owningDrag = false;
    auto* pb = info ? info->draggingPasteboard() : nullptr;
    if (!pb || pb->promises.empty()) {
        Emit("leave", {});
        return 0;
    }
    int expected = 0;
    for (const auto& r : pb->promises) {
        auto n = static_cast<int>(r->fileNames().size());
        expected += n > 0 ? n : 1;
    }
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec) /
                                   ("tavro-drop-" + platform::foundation::UUID::random().uuidString());
    // The temporary folder is shared: what is dropped is for this user's eyes only. The host gets
    // the received files' paths as text, so a temporary folder whose name is not UTF-8 cannot serve.
    if (ec || !tavro::utf8::isValid(folder.string()) || tavro::makePrivateFolder(folder.string())) {
        Emit("error", {});
        return 0;
    }
    auto drop = std::make_shared<Drop>();
    drop->outstanding = expected;
    drop->receiversLeft = static_cast<int>(pb->promises.size());
    Emit("pending", {});
    for (const auto& receiver : pb->promises) {
        receiver->receivePromisedFiles(
            folder,
            [drop](std::optional<std::filesystem::path> url, std::optional<std::string> error) {
                {
                    std::lock_guard guard(drop->lock);
                    if (drop->finished) return;
                    if (url && !error) drop->paths.push_back(url->string());
                    --drop->outstanding;
                }
                finishIfDue(drop, false);
            },
            [drop] { finishIfDue(drop, true); });
    }
    return 1;
}

DragIMP replacement(DragSelector s) {
    return [s](View& self, DraggingInfo* info, const std::vector<std::string>* types) -> unsigned {
        switch (s) {
        case DragSelector::registerForDraggedTypes: {
            std::vector<std::string> all = types ? *types : std::vector<std::string>{};
            for (const auto& t : appkit::FilePromiseReceiver::readableDraggedTypes())
                if (std::find(all.begin(), all.end(), t) == all.end()) all.push_back(t);
            return forward(s, self, nullptr, &all, 0);
        }
        case DragSelector::draggingEntered:
            if (g_enabled && carriesOnlyPromises(info)) {
                g_owningDrag = true;
                Emit("enter", {});
                return kCopyOperation;
            }
            g_owningDrag = false;
            return forward(s, self, info, types, 0);
        case DragSelector::draggingUpdated:
            return g_owningDrag ? kCopyOperation : forward(s, self, info, types, 0);
        case DragSelector::prepareForDragOperation:
            return g_owningDrag ? 1u : forward(s, self, info, types, 0);
        case DragSelector::draggingExited:
            if (g_owningDrag) {
                g_owningDrag = false;
                Emit("leave", {});
                return 0;
            }
            return forward(s, self, info, types, 0);
        case DragSelector::performDragOperation:
            return g_owningDrag ? performDrop(info) : forward(s, self, info, types, 0);
        }
        return 0;
    };
}

void hookClass(ViewClass* cls) {
    HookRecord& record = g_hooks[g_hookCount++];
    record.cls = cls;
    for (int i = 0; i < appkit::kDragSelectorCount; ++i) {
        auto s = static_cast<DragSelector>(i);
        if (!cls->instanceMethod(s)) continue;
        // The class that provides the method now. When that is a class hooked earlier, its method is
        // our replacement: remember what it replaced instead, so forwarding never re-enters a hook.
        const ViewClass* provider = cls;
        while (!provider->ownMethod(s)) provider = provider->superclass();
        HookRecord* earlier = provider == cls ? nullptr : entryFor(provider);
        if (earlier && earlier->cls == provider) record.original[i] = earlier->original[i];
        else record.original[i] = *provider->ownMethod(s);
        if (!cls->addMethod(s, replacement(s))) cls->setMethod(s, replacement(s));
    }
}

void collect(View& v, std::vector<View*>& out) {
    if (!v.registeredDraggedTypes().empty()) out.push_back(&v);
    for (const auto& s : v.subviews()) collect(*s, out);
}

void CallJS(napi_env env, napi_value callback, void*, void* data) {
    auto* r = static_cast<EventRecord*>(data);
    if (env && callback) {
        napi_value name = nullptr, paths = nullptr, undefined = nullptr, result = nullptr;
        if (napi_create_string_utf8(env, r->name, NAPI_AUTO_LENGTH, &name) == napi_ok &&
            napi_create_array_with_length(env, static_cast<size_t>(r->count), &paths) == napi_ok &&
            napi_get_undefined(env, &undefined) == napi_ok) {
            bool ok = true;
            for (int32_t i = 0; ok && i < r->count; ++i) {
                napi_value p = nullptr;
                ok = napi_create_string_utf8(env, r->paths[i], NAPI_AUTO_LENGTH, &p) == napi_ok &&
                     napi_set_element(env, paths, static_cast<uint32_t>(i), p) == napi_ok;
            }
            napi_value argv[2] = {name, paths};
            if (ok) napi_call_function(env, undefined, callback, 2, argv, &result);
        }
    }
    freeRecord(r);
}

napi_value undefinedValue(napi_env env) {
    napi_value v = nullptr;
    napi_get_undefined(env, &v);
    return v;
}

napi_value stringValue(napi_env env, const std::string& s) {
    napi_value v = nullptr;
    napi_create_string_utf8(env, s.data(), s.size(), &v);
    return v;
}

napi_value Install(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value argv[1] = {nullptr};
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 1) return stringValue(env, "");
    bool isBuffer = false;
    void* data = nullptr;
    size_t length = 0;
    if (napi_is_buffer(env, argv[0], &isBuffer) != napi_ok || !isBuffer ||
        napi_get_buffer_info(env, argv[0], &data, &length) != napi_ok || length < 8)
        return stringValue(env, "");
    std::uint64_t handle = 0;
    std::memcpy(&handle, data, sizeof handle);
    if (handle == 0) return stringValue(env, "");
    View* view = nullptr;
#ifdef TAVRO_DROPCATCHER_TESTING
    // The test build also takes views of the in-process stand-in, for tests without an X server.
    if (View::isLive(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(handle))))
        view = reinterpret_cast<View*>(static_cast<std::uintptr_t>(handle));
#endif
    // The host's native window handle: an X window id.
    if (!view) view = appkit::viewForXWindow(handle);
    if (!view) return stringValue(env, "");

    // Drags arrive on a thread of their own: no message is delivered while classes change.
    std::lock_guard lock(appkit::dragLock());
    std::vector<View*> targets;
    collect(view->window() ? *view->window()->contentView() : *view, targets);
    if (targets.empty()) collect(*view, targets);
    std::vector<std::string> names;
    for (View* v : targets) {
        ViewClass* cls = &v->viewClass();
        bool hooked = false;
        for (int i = 0; i < g_hookCount; ++i) hooked |= g_hooks[i].cls == cls;
        if (!hooked && g_hookCount < kMaxHooks) hookClass(cls);
        std::vector<std::string> types = v->registeredDraggedTypes();
        v->registerForDraggedTypes(types);
        if (std::find(names.begin(), names.end(), cls->name()) == names.end()) names.push_back(cls->name());
    }
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
    return stringValue(env, joined);
}

napi_value SetEnabled(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value argv[1] = {nullptr};
    bool enabled = false;
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) == napi_ok && argc >= 1 &&
        napi_get_value_bool(env, argv[0], &enabled) != napi_ok)
        enabled = false;
    g_enabled = enabled;
    if (!enabled) g_owningDrag = false;
    return undefinedValue(env);
}

napi_value SetCallback(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value argv[1] = {nullptr};
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 1) return undefinedValue(env);
    std::lock_guard guard(g_tsfnLock);
    if (g_tsfn) {
        napi_release_threadsafe_function(g_tsfn, napi_tsfn_release);
        g_tsfn = nullptr;
    }
    napi_value resourceName = stringValue(env, "tavroDropcatcher");
    napi_threadsafe_function fn = nullptr;
    if (napi_create_threadsafe_function(env, argv[0], nullptr, resourceName, 0, 1, nullptr, nullptr, nullptr, CallJS,
                                        &fn) == napi_ok) {
        napi_unref_threadsafe_function(env, fn);
        g_tsfn = fn;
    }
    return undefinedValue(env);
}

}  // namespace

void Emit(const char* event, const std::vector<std::string>& paths) {
    std::lock_guard guard(g_tsfnLock);
    if (!g_tsfn) return;
    auto* r = new EventRecord{strdup(event), static_cast<int32_t>(paths.size()),
                              static_cast<char**>(std::calloc(paths.size() + 1, sizeof(char*)))};
    // Paths are bytes; one that is not valid UTF-8 is handed over as an empty string.
    for (std::size_t i = 0; i < paths.size(); ++i) r->paths[i] = strdup(tavro::utf8::isValid(paths[i]) ? paths[i].c_str() : "");
    if (napi_call_threadsafe_function(g_tsfn, r, napi_tsfn_nonblocking) != napi_ok) freeRecord(r);
}

void defineFunction(napi_env env, napi_value exports, const char* name, napi_callback cb) {
    napi_value fn = nullptr;
    if (napi_create_function(env, nullptr, 0, cb, nullptr, &fn) == napi_ok) napi_set_named_property(env, exports, name, fn);
}

void registerExports(napi_env env, napi_value exports) {
    defineFunction(env, exports, "install", Install);
    defineFunction(env, exports, "setEnabled", SetEnabled);
    defineFunction(env, exports, "setCallback", SetCallback);
}

}  // namespace dropcatcher

extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    dropcatcher::registerExports(env, exports);
#ifdef TAVRO_DROPCATCHER_TESTING
    dropcatcher::registerTestingExports(env, exports);
#endif
    return exports;
}
