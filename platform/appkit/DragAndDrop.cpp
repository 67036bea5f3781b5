#include "appkit/DragAndDrop.hpp"

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <future>
#include <thread>

namespace appkit {

namespace {
int index(DragSelector s) { return static_cast<int>(s); }

std::mutex g_viewsLock;
std::set<const void*>& liveViews() {
    static auto* views = new std::set<const void*>;  // outlives views destroyed at exit
    return *views;
}
std::atomic<int> g_runningDeliveries{0};
}  // namespace

View::View(ViewClass& cls) : class_(&cls) {
    std::lock_guard lock(g_viewsLock);
    liveViews().insert(this);
}

View::~View() {
    std::lock_guard lock(g_viewsLock);
    liveViews().erase(this);
}

bool View::isLive(const void* address) {
    std::lock_guard lock(g_viewsLock);
    return liveViews().count(address) != 0;
}

int runningPromiseDeliveries() { return g_runningDeliveries.load(); }

std::mutex& dragLock() {
    static auto* lock = new std::mutex;  // used by the drag thread until the process ends
    return *lock;
}

const DragIMP* ViewClass::ownMethod(DragSelector s) const {
    const auto& m = methods_[index(s)];
    return m ? &*m : nullptr;
}

const DragIMP* ViewClass::instanceMethod(DragSelector s) const {
    for (const ViewClass* c = this; c; c = c->superclass_)
        if (auto m = c->ownMethod(s)) return m;
    return nullptr;
}

bool ViewClass::addMethod(DragSelector s, DragIMP imp) {
    if (methods_[index(s)]) return false;
    methods_[index(s)] = std::move(imp);
    return true;
}

DragIMP ViewClass::setMethod(DragSelector s, DragIMP imp) {
    DragIMP old = methods_[index(s)] ? std::move(*methods_[index(s)]) : DragIMP{};
    methods_[index(s)] = std::move(imp);
    return old;
}

ViewClass& viewBaseClass() {
    static ViewClass base = [] {
        ViewClass c("NSView", nullptr);
        // A plain view takes part in drags but accepts none.
        for (auto s : {DragSelector::draggingEntered, DragSelector::draggingUpdated, DragSelector::draggingExited,
                       DragSelector::prepareForDragOperation, DragSelector::performDragOperation})
            c.addMethod(s, [](View&, DraggingInfo*, const std::vector<std::string>*) { return 0u; });
        c.addMethod(DragSelector::registerForDraggedTypes,
                    [](View& self, DraggingInfo*, const std::vector<std::string>* types) {
                        self.setRegisteredTypes(types ? *types : std::vector<std::string>{});
                        return 0u;
                    });
        return c;
    }();
    return base;
}

void View::addSubview(std::shared_ptr<View> v) {
    std::function<void(View&)> adopt = [&](View& x) {
        x.window_ = window_;
        for (auto& s : x.subviews_) adopt(*s);
    };
    adopt(*v);
    subviews_.push_back(std::move(v));
}

unsigned View::send(DragSelector s, DraggingInfo* info, const std::vector<std::string>* types) {
    const DragIMP* m = class_->instanceMethod(s);
    if (!m || !*m) return 0;
    DragIMP imp = *m;  // a copy: the method may be replaced while it runs
    return imp(*this, info, types);
}

Window::Window(std::shared_ptr<View> content) : content_(std::move(content)) {
    std::function<void(View&)> adopt = [&](View& x) {
        x.window_ = this;
        for (auto& s : x.subviews_) adopt(*s);
    };
    adopt(*content_);
}

const std::vector<std::string>& FilePromiseReceiver::readableDraggedTypes() {
    static const std::vector<std::string> types{"com.apple.NSFilePromiseItemMetaData", "com.apple.pasteboard.promised-file-url"};
    return types;
}

void ScriptedPromiseReceiver::receivePromisedFiles(const std::filesystem::path& destination, Reader reader,
                                                   std::function<void()> done) {
    auto deliveries = deliveries_;
    ++g_runningDeliveries;
    std::thread([destination, reader = std::move(reader), done = std::move(done), deliveries] {
        std::vector<std::thread> running;
        std::vector<std::shared_ptr<std::promise<void>>> turns;
        for (std::size_t i = 0; i <= deliveries.size(); ++i) turns.push_back(std::make_shared<std::promise<void>>());
        turns[0]->set_value();
        for (std::size_t i = 0; i < deliveries.size(); ++i) {
            running.emplace_back([&, i] {
                std::optional<std::filesystem::path> url;
                if (!deliveries[i].fileName.empty()) {
                    url = destination / deliveries[i].fileName;
                    std::ofstream(*url) << "promised\n";
                }
                turns[i]->get_future().wait();
                if (url) reader(url, std::nullopt);
                else reader(std::nullopt, std::string("the source could not write the file"));
                turns[i + 1]->set_value();
            });
        }
        for (auto& t : running) t.join();
        done();
        --g_runningDeliveries;
    }).detach();
}

}  // namespace appkit
