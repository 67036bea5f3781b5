// Model sets for the workers of long transcriptions: made once, lent out, given back.
#include <mutex>
#include <thread>

#include "asr/AsrModels.hpp"
#include "asr/AsrModelsLog.hpp"

namespace vocalith {

using platform::coreml::MLModel;

struct AsrModels::WorkerSets {
    std::mutex mutex;
    std::vector<AsrModels> idle;
    std::size_t made = 0;
};

namespace {

// A model of the worker's own: the same bundle and configuration on one thread. A model that
// already runs on one thread and is called once a window may stay shared.
AsrModels::ModelPtr workerModel(const AsrModels::ModelPtr& model, bool calledEveryStep) {
    if (!model) return model;
    auto configuration = model->configuration();
    const bool singleThreaded = configuration.cpuThreadCount.value_or(1) == 1;
    if (!calledEveryStep && singleThreaded) return model;
    configuration.cpuThreadCount = 1;
    try {
        return MLModel::load(model->bundlePath(), configuration);
    } catch (const std::exception& e) {
        asrModelsLogger().warning("Worker shares " + model->bundlePath().string() + ", which did not load again: " +
                                  e.what());
        return model;
    }
}

// Goes back to the idle sets when the last holder lets go (or is dropped with them).
struct LentWorkerSet {
    AsrModels set;
    std::weak_ptr<AsrModels::WorkerSets> home;
    LentWorkerSet(AsrModels s, std::weak_ptr<AsrModels::WorkerSets> h) : set(std::move(s)), home(std::move(h)) {}
    ~LentWorkerSet();
};

AsrModels workerSetOf(const AsrModels& primary) {
    AsrModels set = primary;
    set.workerSets = nullptr;  // a worker lends no sets of its own
    set.encoder = workerModel(primary.encoder, false);
    set.preprocessor = workerModel(primary.preprocessor, false);
    set.ctcHead = workerModel(primary.ctcHead, false);
    set.decoder = workerModel(primary.decoder, true);
    set.joint = workerModel(primary.joint, true);
    return set;
}

}  // namespace

LentWorkerSet::~LentWorkerSet() {
    if (auto sets = home.lock()) {
        std::lock_guard lock(sets->mutex);
        try {
            sets->idle.push_back(std::move(set));
        } catch (...) {  // out of memory: the set is dropped and made again when needed
            --sets->made;
        }
    }
}

std::shared_ptr<AsrModels::WorkerSets> AsrModels::makeWorkerSets() { return std::make_shared<WorkerSets>(); }

std::size_t AsrModels::workerSetCount() const {
    if (!workerSets) return 0;
    std::lock_guard lock(workerSets->mutex);
    return workerSets->made;
}

std::vector<std::shared_ptr<const AsrModels>> AsrModels::takeWorkerSets(std::size_t count) const {
    std::vector<AsrModels> taken;
    std::size_t missing = count;
    if (workerSets) {
        std::lock_guard lock(workerSets->mutex);
        while (missing > 0 && !workerSets->idle.empty()) {
            taken.push_back(std::move(workerSets->idle.back()));
            workerSets->idle.pop_back();
            --missing;
        }
        workerSets->made += missing;
    }
    // Loading is most of a first long transcription's start: one thread per missing set.
    std::vector<AsrModels> made(missing);
    {
        std::vector<std::jthread> loaders;
        for (std::size_t i = 0; i < missing; ++i) {
            loaders.emplace_back([this, &made, i] {
                try {
                    made[i] = workerSetOf(*this);
                } catch (...) {  // out of memory while loading: this worker shares the primary's models
                    made[i] = *this;
                    made[i].workerSets = nullptr;
                }
            });
        }
    }
    for (auto& set : made) taken.push_back(std::move(set));

    std::vector<std::shared_ptr<const AsrModels>> lent;
    for (auto& set : taken) {
        auto lease = std::make_shared<LentWorkerSet>(std::move(set), workerSets);
        lent.push_back(std::shared_ptr<const AsrModels>(lease, &lease->set));
    }
    return lent;
}

}  // namespace vocalith
