#pragma once
// Views as drop targets and file-promise drags. A view class is a runtime class: a name, a superclass
// and its own dragging methods, which can be added or replaced at run time (how an addon takes over
// the drags of a window it did not create). A file promise's files are written only on drop, by the
// source, into a folder the receiver names; each file is reported to a reader.
//
// On an X11 desktop a native window handle is an X window id: viewForXWindow gives its view, whose
// drags arrive over XDND (XdndDropTarget.cpp). The view's own behaviour is the window's own drop
// handling, if it has any: messages forwarded to it reach the window as the source sent them. A drop
// offers its data only when dropped, so every XDND drag is a promise here: files named by a
// text/uri-list are copied into the receiving folder, a text is written there as a file.
//
// Tests without an X server build view trees in process and feed drags themselves;
// ScriptedPromiseReceiver is their promise source.
#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace appkit {

class View;
class DraggingInfo;

enum class DragSelector { draggingEntered, draggingUpdated, draggingExited, prepareForDragOperation,
                          performDragOperation, registerForDraggedTypes };
inline constexpr int kDragSelectorCount = 6;

// One method body for every selector: the operation or Boolean result as an unsigned (0 for none/NO);
// `types` is used by registerForDraggedTypes only, `info` by the others.
using DragIMP = std::function<unsigned(View& self, DraggingInfo* info, const std::vector<std::string>* types)>;

class ViewClass {
public:
    ViewClass(std::string name, ViewClass* superclass) : name_(std::move(name)), superclass_(superclass) {}
    const std::string& name() const { return name_; }
    ViewClass* superclass() const { return superclass_; }
    // The class's own method, or nothing.
    const DragIMP* ownMethod(DragSelector s) const;
    // Its own method or the nearest inherited one.
    const DragIMP* instanceMethod(DragSelector s) const;
    // Adds a method the class does not define itself; false when it does.
    bool addMethod(DragSelector s, DragIMP imp);
    // Replaces the class's own method, giving back the one it had.
    DragIMP setMethod(DragSelector s, DragIMP imp);

private:
    std::string name_;
    ViewClass* superclass_;
    std::optional<DragIMP> methods_[kDragSelectorCount];
};

// The base class every view class derives from; it registers dragged types and accepts no drag.
ViewClass& viewBaseClass();

class Window;

class View {
public:
    explicit View(ViewClass& cls);
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    // Whether an address is that of a live view (a native handle from outside is checked with this).
    static bool isLive(const void* address);
    ViewClass& viewClass() const { return *class_; }
    Window* window() const { return window_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    void addSubview(std::shared_ptr<View> v);
    const std::vector<std::string>& registeredDraggedTypes() const { return registered_; }
    void setRegisteredTypes(std::vector<std::string> types) { registered_ = std::move(types); }

    // Sends a message through the class's current method (0 when it has none).
    unsigned send(DragSelector s, DraggingInfo* info = nullptr, const std::vector<std::string>* types = nullptr);
    void registerForDraggedTypes(const std::vector<std::string>& types) {
        send(DragSelector::registerForDraggedTypes, nullptr, &types);
    }

private:
    friend class Window;
    ViewClass* class_;
    Window* window_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<std::string> registered_;
};

class Window {
public:
    explicit Window(std::shared_ptr<View> content);
    View* contentView() const { return content_.get(); }

private:
    std::shared_ptr<View> content_;
};

// Held while a drag message is delivered to a view (drags arrive on a thread of their own): hold it
// too while changing view classes or their methods.
std::mutex& dragLock();

// The view of an X11 window: the top-level window that the window manager manages for it (the
// window itself without one). nullptr without an X server or when there is no such window. The
// view lives as long as the process; a second call for the same window gives the same view.
View* viewForXWindow(std::uint64_t windowId);

// Promise deliveries still running in this process (tests wait for none).
int runningPromiseDeliveries();

// Delivers the promised files: the reader once per file (the URL of the written file, or nothing and
// an error text), on threads of its own, and `done` once after its last reader call.
class FilePromiseReceiver {
public:
    using Reader = std::function<void(std::optional<std::filesystem::path> url, std::optional<std::string> error)>;
    virtual ~FilePromiseReceiver() = default;
    virtual std::vector<std::string> fileNames() const = 0;
    virtual void receivePromisedFiles(const std::filesystem::path& destination, Reader reader,
                                      std::function<void()> done) = 0;
    static const std::vector<std::string>& readableDraggedTypes();
};

class DraggingPasteboard {
public:
    std::vector<std::filesystem::path> fileURLs;  // plain file URLs (as from a file manager)
    std::vector<std::shared_ptr<FilePromiseReceiver>> promises;
};

class DraggingInfo {
public:
    explicit DraggingInfo(std::shared_ptr<DraggingPasteboard> pasteboard) : pasteboard_(std::move(pasteboard)) {}
    DraggingPasteboard* draggingPasteboard() const { return pasteboard_.get(); }

private:
    std::shared_ptr<DraggingPasteboard> pasteboard_;
};

// A promise source for tests. Each planned delivery writes the named file into the destination and
// reports it, or reports a failure; the deliveries run in parallel, in a thread per delivery, and
// report in the order given (each waits for the one before).
class ScriptedPromiseReceiver : public FilePromiseReceiver {
public:
    struct Delivery {
        std::string fileName;  // empty: the reader gets an error and no URL
    };
    ScriptedPromiseReceiver(std::vector<std::string> names, std::vector<Delivery> deliveries)
        : names_(std::move(names)), deliveries_(std::move(deliveries)) {}
    std::vector<std::string> fileNames() const override { return names_; }
    void receivePromisedFiles(const std::filesystem::path& destination, Reader reader,
                              std::function<void()> done) override;

private:
    std::vector<std::string> names_;
    std::vector<Delivery> deliveries_;
};

}  // namespace appkit
