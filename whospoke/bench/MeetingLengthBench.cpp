// whospoke over the length of a meeting with speech throughout (A and B alternating in turns of 2
// to 8 s, generated a turn at a time into a folder that is removed afterwards). For each length:
// the seconds per audio hour and the anonymous and resident peaks of the one-shot diarization,
// the daemon's "diarize", its "embed-turns" and its "embed-speakers" (for A and B with their
// turns, as the host sends them); the diarization error rate of the result against the generated
// turns, and, at the lengths given with --reference, against the library's own result on the
// whole recording (what whospoke answered before it worked in windows: two hours of that take
// about 3 GB). A recording shorter than one window must give exactly that result, and
// "embed-speakers" at the --reference lengths exactly the reply of the whole-file form.
//
//   whospoke_meeting_bench [--minutes 60,240,1200] [--reference 60] [--paths diarize,daemon,turns,speakers]
//                          [--work DIR] [--whospoke BINARY]
//   whospoke_meeting_bench --write FILE --minutes N     (only writes the meeting, e.g. for a profiler)
//
// Prints tab-separated lines: "run" lines (minutes, path, seconds, seconds per audio hour, anon MB,
// resident MB, speakers, DER against the turns, DER against the library's whole-file result, and
// the share of the first --reference length whose speakers agree with the whole-file result of
// that length (1 - DER), which shows whether a longer recording keeps the same labels; "-" where a
// figure does not apply), one "one-window" line (minutes, "identical" or "different"), "one-piece"
// lines (minutes, the speakers of the whole-file result) and "speakers-whole-file" lines (minutes,
// "identical" or "different").
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestVoices.hpp"
#include "WhospokeRig.hpp"
#include "diarization/online/DiarizationDER.hpp"
#include "testsupport/AnonymousPeak.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;

namespace {

const std::string kSegmentation = std::string(TAVRO_TEST_MODELS_DIR) + "/whospoke/segmentation.onnx";
const std::string kEmbedding = std::string(TAVRO_TEST_MODELS_DIR) + "/whospoke/embedding.onnx";

struct Run {
    double seconds = 0;
    double anonMB = 0;
    double residentMB = 0;
    json result;  // the reply or the one-shot line
    std::string failure;
};

std::vector<std::string> modelArgs() {
    return {"--segmentation", kSegmentation, "--embedding", kEmbedding, "--num-threads", "1"};
}

ProcessOptions options(std::vector<std::string> args, const fs::path& work) {
    ProcessOptions o;
    o.args = std::move(args);
    o.env = {{"XDG_CACHE_HOME", (work / "cache").string()}, {"HOME", work.string()}, {"TMPDIR", work.string()}};
    return o;
}

Run oneShot(const std::string& binary, const std::string& wav, const fs::path& work) {
    auto args = modelArgs();
    args.push_back(wav);
    auto o = options(std::move(args), work);
    o.stdinFromDevNull = true;
    const auto start = std::chrono::steady_clock::now();
    ProcessDriver p(binary, o);
    tavro::testsupport::AnonymousPeak anon(p.pid());
    const std::string out = p.readAll(std::chrono::hours(4));
    const auto status = p.wait(std::chrono::minutes(1));
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.anonMB = anon.stopMB();
    r.residentMB = static_cast<double>(p.peakResidentKilobytes().value_or(0)) / 1024.0;
    r.result = json::parse(out, nullptr, false);
    if (status != 0 || !r.result.is_object())
        r.failure = "status " + std::to_string(status.value_or(-1)) + ": " + p.stderrText();
    return r;
}

Run daemon(const std::string& binary, const std::string& type, const std::string& wav, const fs::path& work,
           const json& speakers = nullptr) {
    auto args = modelArgs();
    args.push_back("--daemon");
    const auto start = std::chrono::steady_clock::now();
    ProcessDriver p(binary, options(std::move(args), work));
    tavro::testsupport::AnonymousPeak anon(p.pid());
    Run r;
    (void)p.readLine(std::chrono::minutes(1));  // ready
    json request{{"id", "1"}, {"type", type}, {"filePath", wav}};
    if (!speakers.is_null()) request["speakers"] = speakers;
    p.writeLine(request.dump());
    const auto reply = p.readLine(std::chrono::hours(4));
    p.closeStdin();
    const auto status = p.wait(std::chrono::minutes(1));
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.anonMB = anon.stopMB();
    r.residentMB = static_cast<double>(p.peakResidentKilobytes().value_or(0)) / 1024.0;
    r.result = reply ? json::parse(*reply, nullptr, false) : json();
    if (status != 0 || !r.result.is_object() || r.result.value("type", "") != "result")
        r.failure = "status " + std::to_string(status.value_or(-1)) + ": " + r.result.dump() + " " + p.stderrText();
    return r;
}

// The speaker segments of a "diarize" result or of "embed-turns" turns.
std::vector<vocalith::DERSpeakerSegment> segmentsOf(const json& result) {
    std::vector<vocalith::DERSpeakerSegment> out;
    const json& list = result.contains("spans") ? result["spans"] : result["turns"];
    for (const auto& s : list)
        out.emplace_back(std::to_string(s["speaker"].get<int>()), s["start"].get<double>(), s["end"].get<double>());
    return out;
}

std::vector<vocalith::DERSpeakerSegment> segmentsOf(const std::vector<whospoke::test::Turn>& turns) {
    std::vector<vocalith::DERSpeakerSegment> out;
    for (const auto& t : turns) out.emplace_back(std::string(1, t.who), t.start, t.end);
    return out;
}

double der(const std::vector<vocalith::DERSpeakerSegment>& ref, const std::vector<vocalith::DERSpeakerSegment>& hyp) {
    return vocalith::DiarizationDER::compute(ref, hyp, 0.01, 0.0).der;
}

// What the library gives for the whole recording at once, as whospoke wrote it before windows; with
// `speakers` (a file of a request's "speakers"), the "embed-speakers" result of the whole-file form.
json wholeFileResult(const std::string& wav, const fs::path& work, const std::string& speakers = "") {
    std::vector<std::string> args{wav};
    if (!speakers.empty()) args.push_back(speakers);
    ProcessOptions o = options(std::move(args), work);
    o.stdinFromDevNull = true;
    ProcessDriver p(tavro::testsupport::binPath("whospoke_whole_file"), o);
    const json result = json::parse(p.readAll(std::chrono::hours(2)), nullptr, false);
    if (p.wait(std::chrono::minutes(1)) != 0 || !result.is_object())
        throw std::runtime_error("no whole-file result for " + wav + ": " + p.stderrText());
    return result;
}

std::size_t distinctSpeakers(const std::vector<vocalith::DERSpeakerSegment>& segments) {
    std::set<std::string> ids;
    for (const auto& s : segments) ids.insert(s.speaker);
    return ids.size();
}

std::vector<int> numbers(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoi(item));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> minutes = {60, 240, 1200};
    std::vector<int> reference = {60};
    std::vector<std::string> paths = {"diarize", "daemon", "turns", "speakers"};
    std::optional<fs::path> workArg;
    std::string binary = tavro::testsupport::binPath("whospoke");
    std::optional<std::string> writeOnly;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--minutes") minutes = numbers(value);
        else if (flag == "--reference") reference = numbers(value);
        else if (flag == "--work") workArg = value;
        else if (flag == "--whospoke") binary = value;
        else if (flag == "--write") writeOnly = value;
        else if (flag == "--paths") {
            paths.clear();
            std::stringstream in(value);
            for (std::string p; std::getline(in, p, ',');) paths.push_back(p);
        } else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    if (writeOnly) {
        whospoke::test::writeAlternatingMeeting(*writeOnly, minutes.at(0) * 60.0);
        return 0;
    }
    std::string pattern = ((workArg ? *workArg : fs::temp_directory_path()) / "whospoke-meetings-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot make a work folder\n");
        return 1;
    }
    const fs::path work = pattern;
    fs::create_directory(work / "cache");
    int rc = 0;
    try {
        // Nine minutes: within one window, so the answer must be the library's own.
        {
            const std::string wav = (work / "short.wav").string();
            whospoke::test::writeAlternatingMeeting(wav, 540);
            const Run r = oneShot(binary, wav, work);
            const bool same = r.failure.empty() && r.result == wholeFileResult(wav, work);
            std::printf("one-window\t9\t%s\n", same ? "identical" : "different");
            std::fflush(stdout);
            if (!same) rc = 1;
            fs::remove(wav);
        }
        // The whole-file result of the first --reference length, and that length in seconds.
        std::optional<std::pair<std::vector<vocalith::DERSpeakerSegment>, double>> onePiece;
        for (const int m : minutes) {
            const std::string wav = (work / ("meeting-" + std::to_string(m) + ".wav")).string();
            const auto turns = whospoke::test::writeAlternatingMeeting(wav, m * 60.0);
            const bool atReference = std::find(reference.begin(), reference.end(), m) != reference.end();
            std::optional<std::vector<vocalith::DERSpeakerSegment>> today;
            if (atReference) {
                const json whole = wholeFileResult(wav, work);
                today = segmentsOf(whole);
                std::printf("one-piece\t%d\t%d\n", m, whole["numSpeakers"].get<int>());
                if (!onePiece) onePiece.emplace(*today, m * 60.0);
            }
            const json speakers = whospoke::test::speakersOfTurns(turns);
            for (const auto& path : paths) {
                const Run r = path == "diarize" ? oneShot(binary, wav, work)
                              : path == "speakers"
                                  ? daemon(binary, "embed-speakers", wav, work, speakers)
                                  : daemon(binary, path == "turns" ? "embed-turns" : "diarize", wav, work);
                if (!r.failure.empty()) {
                    std::fprintf(stderr, "%d min %s failed: %s\n", m, path.c_str(), r.failure.c_str());
                    rc = 1;
                    continue;
                }
                if (path == "speakers") {
                    std::printf("run\t%d\t%s\t%.1f\t%.2f\t%.1f\t%.1f\t%zu\t-\t-\n", m, path.c_str(), r.seconds,
                                r.seconds / (m / 60.0), r.anonMB, r.residentMB, r.result["speakers"].size());
                    if (atReference) {
                        const std::string file = (work / "speakers.json").string();
                        std::ofstream(file) << speakers.dump();
                        const bool same = whospoke::test::withoutEnvelope(r.result) == wholeFileResult(wav, work, file);
                        std::printf("speakers-whole-file\t%d\t%s\n", m, same ? "identical" : "different");
                        if (!same) rc = 1;
                        fs::remove(file);
                    }
                    std::fflush(stdout);
                    continue;
                }
                const auto hyp = segmentsOf(r.result);
                const std::string vsToday = today ? std::to_string(der(*today, hyp)) : "-";
                std::string agreement = "-";
                if (onePiece) {
                    std::vector<vocalith::DERSpeakerSegment> firstPart;
                    for (auto s : hyp)
                        if (s.start < onePiece->second) {
                            s.end = std::min(s.end, onePiece->second);
                            firstPart.push_back(s);
                        }
                    agreement = std::to_string(1.0 - der(onePiece->first, firstPart));
                }
                const int speakers = r.result.contains("numSpeakers") ? r.result["numSpeakers"].get<int>()
                                                                      : static_cast<int>(distinctSpeakers(hyp));
                std::printf("run\t%d\t%s\t%.1f\t%.2f\t%.1f\t%.1f\t%d\t%.5f\t%s\t%s\n", m, path.c_str(), r.seconds,
                            r.seconds / (m / 60.0), r.anonMB, r.residentMB, speakers, der(segmentsOf(turns), hyp),
                            vsToday.c_str(), agreement.c_str());
                std::fflush(stdout);
            }
            fs::remove(wav);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "whospoke_meeting_bench: %s\n", e.what());
        rc = 1;
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return rc;
}
