// What a meeting costs per audio hour on every diarization path, at one, four and twenty hours
// of speech throughout (two speakers taking turns, see BenchSupport): the wall time of the
// request, the process's own peak memory (RssAnon) and its resident peak. With a reference
// program (a vocalith-run built from another commit) the same requests run through it too, and
// each path's speakers are scored against the reference's at the same length with the
// diarization error rate (no collar, 10 ms frames); "same" says whether the two replies are
// identical, and for nemotron3-probs (Nemotron-3 writing its frame probabilities to a file, 230 MB
// for twenty hours) the two files too. Every run's first hour is also held against the first length's
// result when that is one hour or less (one piece of the batch diarizer): the share of that hour
// whose speakers agree (1 - DER), so that a longer recording is seen to keep the same labels. The recordings (2.3 GB
// for twenty hours) and those files are written in a folder of the benchmark's own and removed with it.
//
//   meeting_length_bench [--hours 1,4,20] [--paths spans,spans-returning,nemotron3,nemotron3-probs,diarize] [--program
//   PROGRAM]
//                        [--reference PROGRAM] [--reference-hours 1,4] [--work FOLDER]
//
// --program runs another vocalith-run than the one built beside the benchmark.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchSupport.hpp"
#include "diarization/online/DiarizationDER.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vocalith_run::bench;

namespace {

std::vector<std::string> listOf(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

std::vector<vocalith::DERSpeakerSegment> segmentsOf(const json& spans) {
    std::vector<vocalith::DERSpeakerSegment> out;
    if (!spans.is_array()) return out;
    for (const auto& s : spans) out.emplace_back(s.value("speaker", ""), s.value("start", 0.0), s.value("end", 0.0));
    return out;
}

std::size_t speakersOf(const json& spans) {
    std::set<std::string> ids;
    if (spans.is_array())
        for (const auto& s : spans) ids.insert(s.value("speaker", ""));
    return ids.size();
}

double der(const std::vector<vocalith::DERSpeakerSegment>& ref, const json& spans) {
    return vocalith::DiarizationDER::compute(ref, segmentsOf(spans), 0.01, 0.0).der;
}

// The spans that begin before `seconds`, ended there at the latest.
json spansBefore(const json& spans, double seconds) {
    json out = json::array();
    if (!spans.is_array()) return out;
    for (auto s : spans) {
        if (s.value("start", 0.0) >= seconds) continue;
        if (s.value("end", 0.0) > seconds) s["end"] = seconds;
        out.push_back(std::move(s));
    }
    return out;
}

// Whether two files hold the same bytes, read a piece at a time.
bool sameFiles(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y) return false;
    std::vector<char> p(1 << 20), q(1 << 20);
    for (;;) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
        if (x.gcount() == 0) return true;
    }
}

struct Request {
    std::string name;
    Voices voices;
    std::vector<std::string> args;
    // The command on a recording, with the file its frame probabilities may go to.
    std::function<json(const std::string& file, const std::string& probs)> command;
    bool writesProbabilities = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> hours = {"1", "4", "20"}, referenceHours = {"1", "4"};
    std::vector<std::string> wanted = {"spans", "spans-returning", "nemotron3", "nemotron3-probs", "diarize"};
    std::string program = "vocalith-run", reference, workRoot = fs::temp_directory_path().string();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--hours") hours = listOf(value);
        else if (flag == "--reference-hours") referenceHours = listOf(value);
        else if (flag == "--paths") wanted = listOf(value);
        else if (flag == "--reference") reference = value;
        else if (flag == "--program") program = value;
        else if (flag == "--work") workRoot = value;
        else {
            std::fprintf(stderr, "meeting_length_bench: unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    const auto workspace = makeWorkspace(workRoot, "meeting-length");
    if (!workspace) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const fs::path work = workspace->folder;
    const Environment& env = workspace->env;
    const fs::path models(TAVRO_TEST_MODELS_DIR);
    const std::string tdt = (models / "parakeet" / "parakeet-tdt-0.6b-v3").string();
    const std::string nemotron3 = (models / "diarization" / "nemotron3").string();
    const auto request = [](const std::string& type, const std::string& file) {
        return json{{"id", "1"}, {"type", type}, {"filePath", file}};
    };
    const auto nemotron3Request = [&](const std::string& f) {
        auto c = request("diarize-spans", f);
        c["diarizer"] = "nemotron3";
        c["nemotron3ModelDir"] = nemotron3;
        c["nemotron3"] = {{"preset", "fast"}};
        return c;
    };
    const std::vector<Request> all = {
        {"spans",
         Voices::levels,
         {"--daemon", "--diarize-only"},
         [&](const std::string& f, const std::string&) { return request("diarize-spans", f); }},
        {"spans-returning",
         Voices::returning,
         {"--daemon", "--diarize-only"},
         [&](const std::string& f, const std::string&) { return request("diarize-spans", f); }},
        {"nemotron3",
         Voices::tones,
         {"--daemon", "--diarize-only"},
         [&](const std::string& f, const std::string&) { return nemotron3Request(f); }},
        {"nemotron3-probs",
         Voices::tones,
         {"--daemon", "--diarize-only"},
         [&](const std::string& f, const std::string& probs) {
             auto c = nemotron3Request(f);
             c["nemotron3"]["probsPath"] = probs;
             return c;
         },
         true},
        {"diarize",
         Voices::levels,
         {"--daemon", "--asr-model-dir", tdt},
         [&](const std::string& f, const std::string&) { return request("diarize", f); }},
    };
    const fs::path ourProbs = work / "probs-ours.bin", theirProbs = work / "probs-reference.bin";

    int rc = 0;
    // Tab-separated, for scripts/bench.
    std::printf(
        "path\thours\tprogram\tseconds\ts per audio hour\tpeak anon MB\tpeak resident MB\tspeakers\t"
        "DER vs reference\tsame as reference\tDER vs turns\tagreement with one piece\n");
    // Per path, the first length's spans and that length, when it is one piece.
    std::map<std::string, std::pair<json, double>> onePiece;
    for (const auto& h : hours) {
        const double seconds = std::atof(h.c_str()) * 3600.0;
        // One recording of each kind of voices the paths of this run hear, written when first needed.
        std::map<Voices, std::pair<std::string, std::vector<vocalith::DERSpeakerSegment>>> files;
        const auto recording = [&](Voices voices) -> const auto& {
            auto it = files.find(voices);
            if (it != files.end()) return it->second;
            const std::string file =
                (work / ("meeting-" + h + "h-" + std::to_string(static_cast<int>(voices)) + ".wav")).string();
            std::vector<vocalith::DERSpeakerSegment> truth;
            for (const auto& t : writeMeeting(file, seconds, voices))
                truth.emplace_back(std::string(1, char('A' + t.speaker)), t.start, t.end);
            return files.emplace(voices, std::make_pair(file, std::move(truth))).first->second;
        };
        const bool withReference =
            !reference.empty() && std::find(referenceHours.begin(), referenceHours.end(), h) != referenceHours.end();
        for (const auto& r : all) {
            if (std::find(wanted.begin(), wanted.end(), r.name) == wanted.end()) continue;
            const auto& [file, truth] = recording(r.voices);
            const Peak ours = daemon(program, r.args, env, r.command(file, ourProbs.string()), "diarize-result");
            std::optional<Peak> theirs;
            if (withReference)
                theirs = daemon(reference, r.args, env, r.command(file, theirProbs.string()), "diarize-result");
            const bool sameProbabilities = !r.writesProbabilities || sameFiles(ourProbs, theirProbs);
            for (const Peak* p :
                 {static_cast<const Peak*>(&ours), theirs ? static_cast<const Peak*>(&*theirs) : nullptr}) {
                if (!p) continue;
                if (!p->ok) {
                    std::fprintf(stderr, "%s %s h failed: %s\n", r.name.c_str(), h.c_str(), p->failure.c_str());
                    rc = 1;
                    continue;
                }
                const json& spans = p->reply["spans"];
                std::string versus = "-", same = "-";
                if (theirs && theirs->ok) {
                    versus = std::to_string(der(segmentsOf(theirs->reply["spans"]), spans));
                    same = p->reply == theirs->reply && sameProbabilities ? "yes" : "no";
                }
                if (p == &ours && !onePiece.count(r.name) && seconds <= 3600.0) onePiece[r.name] = {spans, seconds};
                std::string agreement = "-";
                if (const auto it = onePiece.find(r.name); it != onePiece.end())
                    agreement =
                        std::to_string(1.0 - der(segmentsOf(it->second.first), spansBefore(spans, it->second.second)));
                std::printf("%s\t%s\t%s\t%.2f\t%.3f\t%.1f\t%.1f\t%zu\t%s\t%s\t%.4f\t%s\n", r.name.c_str(), h.c_str(),
                            p == &ours ? "ours" : "reference", p->seconds, p->seconds / (seconds / 3600.0), p->anonMB,
                            p->residentMB, speakersOf(spans), versus.c_str(), same.c_str(), der(truth, spans),
                            agreement.c_str());
                std::fflush(stdout);
            }
            std::error_code ignored;
            fs::remove(ourProbs, ignored);
            fs::remove(theirProbs, ignored);
        }
        std::error_code ignored;
        for (const auto& [voices, f] : files) fs::remove(f.first, ignored);
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return rc;
}
