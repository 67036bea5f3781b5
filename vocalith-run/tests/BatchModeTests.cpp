// Batch mode as the host runs it: a WAV file (or piped audio) through the tiny generated Parakeet
// TDT models, one output line, exit status.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "WavFixtures.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "testsupport/BuildKind.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavro::testsupport::binPath;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using tavro::testsupport::TempDir;
using vocalith_run::testing::speechWav;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    long peakKb = 0;  // the run's peak resident memory
};

Outcome run(std::vector<std::string> args, const std::string& input = {},
            std::map<std::string, std::optional<std::string>> env = {},
            const std::string& program = binPath("vocalith-run")) {
    ProcessOptions options;
    options.args = std::move(args);
    options.env = std::move(env);
    ProcessDriver p(program, options);
    if (!input.empty()) {
        EXPECT_TRUE(p.write(input));
    }
    p.closeStdin();
    Outcome o;
    o.out = p.readAll(std::chrono::seconds(60));
    o.status = p.wait(std::chrono::seconds(60)).value_or(-1);
    o.err = p.stderrText();
    o.peakKb = p.peakResidentKilobytes().value_or(0);
    return o;
}

// Spooled copies of piped audio left in a temporary folder (other libraries may put files there).
int spooledCopies(const std::string& folder) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("vocalith_stdin_", 0) == 0) ++n;
    }
    return n;
}

class BatchMode : public testing::Test {
protected:
    void SetUp() override {
        wav_ = dir_.file("speech.wav");
        std::ofstream(wav_, std::ios::binary) << speechWav();
        fs::create_directory(tmp_);
    }
    TempDir dir_;
    std::string wav_;
    std::string tmp_ = dir_.file("tmp");
    const std::string v3_ = asrtest::v3Dir().string();
};

TEST_F(BatchMode, PrintsTheTextAloneFromALocalModelFolder) {
    const auto o = run({"-m", "parakeet", "-f", wav_, "--asr-version", "ultra", "--model-dir", v3_});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "hello world. the\n");
}

TEST_F(BatchMode, AFolderHoldingTheModelsIsLoadedWithoutTheHub) {
    // A hub address nothing listens on: any download attempt would fail the run.
    const auto o = run({"-m", "x", "-f", wav_, "--model-dir", v3_}, {},
                       {{"REGISTRY_URL", "http://127.0.0.1:9"}, {"MODEL_REGISTRY_URL", std::nullopt}});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "hello world. the\n");
}

TEST_F(BatchMode, TimestampsGiveTimedSegmentsSplitAtTheSentenceEnd) {
    const auto o = run({"-m", "x", "-f", wav_, "--asr-version", "quillet2", "--model-dir", v3_, "--timestamps"});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_FALSE(o.out.empty());
    EXPECT_EQ(o.out.back(), '\n');
    const json segments = json::parse(o.out);
    ASSERT_TRUE(segments.is_array());
    EXPECT_LE(tavro::testsupport::longestFraction(o.out), 3u) << "times to the millisecond: " << o.out;
    ASSERT_EQ(segments.size(), 2u) << o.out;
    EXPECT_EQ(segments[0].at("text"), "hello world.");
    EXPECT_EQ(segments[1].at("text"), "the");
    // Encoder frames are 80 ms: "hello" sits at frame 4, "the" at frame 25.
    const double s0 = segments[0].at("start"), e0 = segments[0].at("end");
    const double s1 = segments[1].at("start"), e1 = segments[1].at("end");
    EXPECT_LE(s0, 0.32 + 1e-9);
    EXPECT_LT(s0, e0);
    EXPECT_LE(e0, s1);
    EXPECT_LT(s1, e1);
    EXPECT_NEAR(e1 - s1, 0.16, 0.081);  // one token of duration class 1, at least one frame
}

TEST_F(BatchMode, PipedAudioIsSpooledPrivatelyAndRemoved) {
    const auto o =
        run({"-m", "x", "-f", "-", "--asr-version", "ultra", "--model-dir", v3_}, speechWav(), {{"TMPDIR", tmp_}});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "hello world. the\n");
    EXPECT_EQ(spooledCopies(tmp_), 0);

    // Empty input: whatever the recognizer makes of it, the spooled file is gone afterwards.
    const auto empty =
        run({"-m", "x", "-f", "-", "--asr-version", "ultra", "--model-dir", v3_}, {}, {{"TMPDIR", tmp_}});
    EXPECT_TRUE(empty.status == 0 || empty.status == 1) << empty.status;
    if (empty.status == 1) {
        EXPECT_EQ(empty.out, "");
        EXPECT_NE(empty.err.find("[vocalith-run] Unexpected error: "), std::string::npos) << empty.err;
    }
    EXPECT_EQ(spooledCopies(tmp_), 0);
}

TEST_F(BatchMode, VocabularyIsOnlyANoteWhenVerbose) {
    const auto quiet = run({"-m", "x", "-f", wav_, "--asr-version", "ultra", "--model-dir", v3_, "--vocab", "a,b"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err.find("Note: vocabulary"), std::string::npos);
    const auto verbose =
        run({"-m", "x", "-f", wav_, "--asr-version", "ultra", "--model-dir", v3_, "--vocab", "a,b", "-v"});
    EXPECT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.out, "hello world. the\n");
    EXPECT_NE(verbose.err.find("[vocalith-run] Note: vocabulary not actively applied (Vocalith API does not "
                               "currently take it on transcribe).\n"),
              std::string::npos)
        << verbose.err;
}

TEST_F(BatchMode, FailuresEndWithOneStderrLineAndStatus1) {
    // Local-only flavours never look anywhere but the given folder.
    auto o = run({"-m", "x", "-f", wav_, "--asr-version", "ultra"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "[vocalith-run] Daemon error: --model-dir required for local-only ASR models\n");

    // A folder without models: the loader's own error behind "Unexpected error: ".
    o = run({"-m", "x", "-f", wav_, "--asr-version", "ultra", "--model-dir", dir_.path()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("[vocalith-run] Unexpected error: "), std::string::npos) << o.err;

    // Audio the reader cannot open.
    const std::string bad = dir_.file("bad.wav");
    std::ofstream(bad) << "not audio at all";
    o = run({"-m", "x", "-f", bad, "--asr-version", "ultra", "--model-dir", v3_});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("[vocalith-run] Unexpected error: "), std::string::npos) << o.err;
}

}  // namespace

TEST_F(BatchMode, NeitherModeLeavesAnythingInTheTemporaryFolder) {
    const auto o = run({"-m", "x", "-f", wav_, "--asr-version", "ultra", "--model-dir", v3_}, {}, {{"TMPDIR", tmp_}});
    EXPECT_EQ(o.status, 0) << o.err;

    ProcessOptions options;
    options.args = {"--daemon", "--asr-model-dir", v3_};
    options.env = {{"TMPDIR", tmp_}, {"HOME", dir_.path()}, {"REGISTRY_URL", "http://127.0.0.1:9"}};
    ProcessDriver daemon(binPath("vocalith-run"), options);
    ASSERT_TRUE(daemon.writeFrame(1, std::string(R"({"id":"t","type":"transcribe","filePath":")") + wav_ + "\"}"));
    bool answered = false;
    while (const auto line = daemon.readLine(std::chrono::seconds(60))) {
        if (line->find("\"id\":\"t\"") != std::string::npos) {
            answered = true;
            break;
        }
    }
    EXPECT_TRUE(answered) << daemon.stderrText();
    daemon.closeStdin();
    EXPECT_EQ(daemon.wait(std::chrono::seconds(60)), 0);

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp_)) left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(BatchMode, AFileClaimingAnUnrealSampleRateIsAFileError) {
    const std::string damaged = dir_.file("damaged.wav");
    tavro::testsupport::writeWav(damaged, std::vector<float>(490, 0.1f), 1, 100000000);
    const auto o = run({"-m", "x", "-f", damaged, "--asr-version", "ultra", "--model-dir", v3_});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("claims a sample rate of 100000000 Hz"), std::string::npos) << o.err;
}

// Headers that lie about the rate or the size cost no more than a healthy run plus a bounded working
// set, and a file that ends before its stated length is an error naming it, never an empty line.
TEST_F(BatchMode, DamagedHeadersCostTheirBytesAndFailNamingTheFile) {
    const auto healthy = run({"-m", "x", "-f", wav_, "--asr-version", "ultra", "--model-dir", v3_});
    ASSERT_EQ(healthy.status, 0) << healthy.err;
    struct BatchDamage {
        const char* name;
        std::uint32_t rate, statedBytes;
        std::size_t heldBytes;
        const char* error;
    };
    for (const BatchDamage& c :
         {BatchDamage{"one-hertz.wav", 1, 1000, 1000, "claims a sample rate of 1 Hz"},
          BatchDamage{"claims-1gb.wav", 16000, 1u << 30, 3000, "ends after 1500 of its"},
          BatchDamage{"claims-2e30-frames.wav", 16000, 0x80000010u, 4000, "ends after 2000 of its"},
          BatchDamage{"cut.wav", 44100, 2 * 441000, 2 * 300000, "ends after 300000 of its 441000"}}) {
        SCOPED_TRACE(c.name);
        const std::string damaged = dir_.file(c.name);
        tavro::testsupport::writeDamagedWav(damaged, c.rate, 1, c.statedBytes, c.heldBytes);
        const auto o = run({"-m", "x", "-f", damaged, "--asr-version", "ultra", "--model-dir", v3_});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(damaged), std::string::npos) << o.err;
        EXPECT_LT(o.peakKb, healthy.peakKb + 256 * 1024) << "healthy run: " << healthy.peakKb << " KB";
    }
}

namespace {

// The files of `folder` that the process has open or mapped (the converted audio being written or
// read, the copy of piped audio), by what their descriptors and mappings name.
std::set<std::string> filesHeldIn(pid_t pid, const std::string& folder) {
    std::set<std::string> held;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const auto target = fs::read_symlink(fd.path(), ec);
        if (!ec && target.string().rfind(folder + "/", 0) == 0) held.insert(target.string());
    }
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (const auto at = line.find(folder + "/"); at != std::string::npos) held.insert(line.substr(at));
    }
    return held;
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    return left;
}

// 20 minutes of tone: long enough for the disk-backed source, and to catch the run at work. Not at
// the engine's rate, which would be read in place with nothing converted.
std::string writeLongWav(const TempDir& dir) {
    const std::string path = dir.file("long.wav");
    tavro::testsupport::writeWav(path, tavro::testsupport::toneFrames(22050 * 60 * 20, 22050, {220.0}, 0.3), 1, 22050);
    return path;
}

// Whether `name` is one of the spools of the run `pid`: its converted audio or its copy of piped audio.
bool isSpoolOf(pid_t pid, const std::string& name) {
    const std::string id = std::to_string(pid);
    return name.rfind("vocalith-streaming-" + id + "-", 0) == 0 || name == "vocalith_stdin_" + id + ".wav";
}

// Once the run holds `files` files of `folder`, stops it with `sig`. A stopped run leaves nothing
// there; a killed one at most its named spools, which the next run removes.
void stopWhileItHoldsAudio(ProcessDriver& p, const std::string& folder, std::size_t files, int sig) {
    bool caught = false;
    for (int i = 0; i < 200000 && !caught && p.running(); ++i) {
        caught = filesHeldIn(p.pid(), folder).size() >= files;
        if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(caught) << p.stderrText();
    const pid_t pid = p.pid();
    p.signal(sig);
    EXPECT_EQ(p.wait(std::chrono::seconds(30)), 128 + sig);
    const auto left = entriesOf(folder);
    if (sig != SIGKILL) {
        EXPECT_TRUE(left.empty()) << left.front();
        return;
    }
    EXPECT_FALSE(left.empty());
    for (const auto& name : left) EXPECT_TRUE(isSpoolOf(pid, name)) << name;
}

// A run that spools a shorter file in `folder` (over the 30 s read whole), from its path or piped:
// it leaves nothing there, a killed run's spools included.
void expectTheNextRunLeavesNothing(const TempDir& dir, const std::string& folder, const std::string& models,
                                   bool piped = false) {
    const std::string shortWav = dir.file("short.wav");
    tavro::testsupport::writeWav(shortWav, tavro::testsupport::toneFrames(22050 * 40, 22050, {220.0}, 0.3), 1, 22050);
    std::string input;
    if (piped) {
        std::ifstream in(shortWav, std::ios::binary);
        input.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto next = run({"-m", "x", "-f", piped ? "-" : shortWav, "--asr-version", "ultra", "--model-dir", models},
                          input, {{"TMPDIR", folder}});
    EXPECT_EQ(next.status, 0) << next.err;
    const auto left = entriesOf(folder);
    EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace

// A long file goes through the disk-backed source, named in the temporary folder: stopping the run
// at that moment leaves nothing of the audio there; killing it leaves the spool, which the next run
// removes.
TEST_F(BatchMode, AStoppedLongRunLeavesNoAudioBehindAndAKilledOnesIsRemovedByTheNextRun) {
    const std::string longWav = writeLongWav(dir_);
    for (const int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        {
            ProcessOptions options;
            options.args = {"-m", "x", "-f", longWav, "--asr-version", "ultra", "--model-dir", v3_};
            options.env = {{"TMPDIR", tmp_}};
            ProcessDriver p(binPath("vocalith-run"), options);
            p.closeStdin();
            stopWhileItHoldsAudio(p, tmp_, 1, sig);
        }  // the driver reaps the killed run as it goes: a zombie's pid still answers kill(pid, 0)
        if (sig == SIGKILL) {
            EXPECT_EQ(entriesOf(tmp_).size(), 1u);
            expectTheNextRunLeavesNothing(dir_, tmp_, v3_);
        }
    }
}

// Piped audio is copied to the temporary folder, under its own name, before it is read: stopping
// the run while the copy is written, or later while the copy and the converted audio are read,
// leaves nothing of it; a killed run leaves its spools, which the next run removes, piped or not.
TEST_F(BatchMode, AStoppedOrKilledRunOnPipedAudioLeavesNoAudioBehind) {
    std::ifstream in(writeLongWav(dir_), std::ios::binary);
    const std::string audio((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const int sig : {SIGTERM, SIGINT, SIGKILL}) {
        for (const bool whole : {false, true}) {
            SCOPED_TRACE(std::to_string(sig) + (whole ? " while reading the copy" : " while copying"));
            {
                ProcessOptions options;
                options.args = {"-m", "x", "-f", "-", "--asr-version", "ultra", "--model-dir", v3_};
                options.env = {{"TMPDIR", tmp_}};
                ProcessDriver p(binPath("vocalith-run"), options);
                // Part of the audio, with the pipe left open, holds the run in the copy; all of it and
                // the end of input let it go on to convert the copy into a second file.
                ASSERT_TRUE(p.write(whole ? audio : audio.substr(0, audio.size() / 4)));
                if (whole) p.closeStdin();
                stopWhileItHoldsAudio(p, tmp_, whole ? 2 : 1, sig);
            }  // reaped
            if (sig == SIGKILL) expectTheNextRunLeavesNothing(dir_, tmp_, v3_, /*piped=*/!whole);
            // Each case on its own: what one left is no finding of the next.
            fs::remove_all(tmp_);
            fs::create_directory(tmp_);
        }
    }
}

// A long WAV of the engine's rate piped on standard input is copied once, under a name visible in
// the temporary folder while the run lasts, and read where the copy lies: no second spool of
// converted audio, the same text as from its path, and nothing left. A WAV written to a pipe states
// no length in its header; its copy is read in place too.
TEST_F(BatchMode, ALongWavOfTheEngineRatePipedOnStandardInputIsSpooledOnceAndReadInPlace) {
    const std::string wav = dir_.file("long.wav"), streamed = dir_.file("streamed.wav");
    const std::string loop = "-stream_loop 39 -i '" + wav_ + "' -ac 1 -ar 16000 -sample_fmt s16 -c:a pcm_s16le ";
    ASSERT_TRUE(tavro::testsupport::runFfmpeg(loop + "'" + wav + "'"));
    // Through a pipe, ffmpeg cannot go back to fill in the lengths.
    ASSERT_TRUE(tavro::testsupport::runFfmpeg(loop + "-f wav - | cat > '" + streamed + "'; true"));
    const auto fromPath = run({"-m", "x", "-f", wav, "--model-dir", v3_}, {}, {{"TMPDIR", tmp_}});
    ASSERT_EQ(fromPath.status, 0) << fromPath.err;
    ASSERT_NE(fromPath.out, "\n");

    for (const std::string& file : {wav, streamed}) {
        SCOPED_TRACE(file);
        std::ifstream in(file, std::ios::binary);
        const std::string audio((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(audio.size(), 2u * 16000 * 100);
        if (file == streamed) ASSERT_EQ(audio.substr(4, 4), std::string(4, '\xff'));

        ProcessOptions options;
        options.args = {"-m", "x", "-f", "-", "--model-dir", v3_};
        options.env = {{"TMPDIR", tmp_}};
        ProcessDriver p(binPath("vocalith-run"), options);
        ASSERT_TRUE(p.write(audio));
        p.closeStdin();
        std::set<std::string> seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (p.running() && std::chrono::steady_clock::now() < deadline) {
            for (const auto& name : entriesOf(tmp_)) seen.insert(name);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const std::string out = p.readAll(std::chrono::seconds(60));
        EXPECT_EQ(p.wait(std::chrono::seconds(60)), 0) << p.stderrText();
        EXPECT_EQ(out, fromPath.out);
        EXPECT_EQ(seen, std::set<std::string>{"vocalith_stdin_" + std::to_string(p.pid()) + ".wav"});
        const auto left = entriesOf(tmp_);
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// Piped audio that outgrows the temporary folder is refused as the copy grows, naming the copy,
// and nothing of it stays: a folder whose free space runs out (a 4 MB tmpfs in a namespace of the
// run's own), and a write the file system refuses (a file-size limit of 4 MB).
TEST_F(BatchMode, PipedAudioTheTemporaryFolderCannotHoldIsRefusedNamingItsCopy) {
    std::ifstream in(writeLongWav(dir_), std::ios::binary);
    const std::string audio((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string program = binPath("vocalith-run");
    const std::string mountTmpfs = "mount -t tmpfs -o size=4m tmpfs \"$0\"";
    const bool haveTmpfs =
        std::system(("unshare -rm sh -c '" + mountTmpfs + "' '" + tmp_ + "' >/dev/null 2>&1").c_str()) == 0;
    struct Limit {
        const char* name;
        std::vector<std::string> command;
        const char* error;
    };
    // After the run, the folder's entries are printed: anything left would show in the output.
    const std::string report = "\"$@\"; rc=$?; ls -A \"$0\"; exit $rc";
    std::vector<Limit> limits = {{"file-size limit",
                                  {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 4096 || exit 99; " + report, tmp_},
                                  ": File too large"}};
    if (haveTmpfs)
        limits.push_back({"small tmpfs",
                          {"/usr/bin/unshare", "-rm", "sh", "-c", mountTmpfs + " || exit 99; " + report, tmp_},
                          " more are free (set TMPDIR to a folder with more)"});
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.name);
        ProcessOptions options;
        options.args.assign(limit.command.begin() + 1, limit.command.end());
        for (const std::string& arg :
             {program, std::string("-m"), std::string("x"), std::string("-f"), std::string("-"),
              std::string("--asr-version"), std::string("ultra"), std::string("--model-dir"), v3_})
            options.args.push_back(arg);
        options.env = {{"TMPDIR", tmp_}};
        ProcessDriver p(limit.command.front(), options);
        // The run stops reading once it refuses: a write after that fails rather than stopping the test.
        const auto previous = std::signal(SIGPIPE, SIG_IGN);
        p.write(audio);
        std::signal(SIGPIPE, previous);
        p.closeStdin();
        const std::string out = p.readAll(std::chrono::seconds(60));
        EXPECT_EQ(p.wait(std::chrono::seconds(60)), 1);
        const std::string err = p.stderrText();
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find("[vocalith-run] Unexpected error: "), std::string::npos) << err;
        EXPECT_NE(err.find(tmp_ + "/vocalith_stdin_"), std::string::npos) << err;
        EXPECT_NE(err.find(limit.error), std::string::npos) << err;
        EXPECT_TRUE(entriesOf(tmp_).empty());
    }
    if (!haveTmpfs) GTEST_SKIP() << "no mount namespace for a small tmpfs here; the file-size limit was run";
}

// A temporary folder too small for a long file's converted audio (a 4 MB tmpfs in a namespace of
// the run's own) refuses the run before it writes, naming the folder, the size and the space free.
TEST_F(BatchMode, ALongFileTheTemporaryFolderCannotHoldIsRefusedBeforeItIsConverted) {
    const std::string mountTmpfs = "mount -t tmpfs -o size=4m tmpfs \"$0\"";
    if (std::system(("unshare -rm sh -c '" + mountTmpfs + "' '" + tmp_ + "' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "no mount namespace for a small tmpfs here";
    const std::string longWav = writeLongWav(dir_);
    // After the run, the tmpfs's entries are printed: anything left would show in the output.
    const auto o =
        run({"-rm", "sh", "-c", mountTmpfs + " || exit 99; \"$@\"; rc=$?; ls -A \"$0\"; exit $rc", tmp_,
             binPath("vocalith-run"), "-m", "x", "-f", longWav, "--asr-version", "ultra", "--model-dir", v3_},
            {}, {{"TMPDIR", tmp_}}, "/usr/bin/unshare");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out, "");
    std::smatch m;
    const std::string err = o.err;
    ASSERT_TRUE(
        std::regex_search(err, m,
                          std::regex("Not enough space in " + tmp_ +
                                     " for the converted audio: it needs ([0-9]+) bytes and ([0-9]+) are free")))
        << err;
    // 20 minutes at 16 kHz as 4-byte floats; the tmpfs's 4 MB, less what it keeps for itself.
    EXPECT_NEAR(std::stod(m[1].str()), 20.0 * 60 * 16000 * 4, 16000 * 4);
    EXPECT_LE(std::stoull(m[2].str()), 4u << 20);
    EXPECT_GT(std::stoull(m[2].str()), 1u << 20);
}

// A two-hour file costs a batch transcription what a minute of the same audio does: its converted
// samples are read back from disk piece by piece, never held, and the text is the same.
// A long WAV of the engine's rate is read where it lies: it needs no temporary folder at all, and
// gives what the same samples give through the conversion of another format.
TEST_F(BatchMode, ALongWavOfTheEngineRateIsReadWithoutASpool) {
    const std::string wav = dir_.file("long.wav"), flac = dir_.file("long.flac");
    const std::string loop = "-stream_loop 11 -i '" + wav_ + "' -ac 1 -ar 16000 -sample_fmt s16 ";
    ASSERT_TRUE(tavro::testsupport::runFfmpeg(loop + "-c:a pcm_s16le '" + wav + "'"));
    ASSERT_TRUE(tavro::testsupport::runFfmpeg(loop + "-c:a flac '" + flac + "'"));
    const std::string unusable = dir_.file("no-such-folder");
    const auto inPlace = run({"-m", "x", "-f", wav, "--model-dir", v3_}, {}, {{"TMPDIR", unusable}});
    ASSERT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_FALSE(inPlace.out.empty());
    const auto converted = run({"-m", "x", "-f", flac, "--model-dir", v3_}, {}, {{"TMPDIR", tmp_}});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(inPlace.out, converted.out);
    // The FLAC does need its temporary folder.
    const auto refused = run({"-m", "x", "-f", flac, "--model-dir", v3_}, {}, {{"TMPDIR", unusable}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Failed to create temporary audio buffer at " + unusable), std::string::npos)
        << refused.err;
}

TEST_F(BatchMode, ATwoHourFileCostsWhatAMinuteDoes) {
    if (tavro::testsupport::kSanitized) GTEST_SKIP() << tavro::testsupport::kCostUnderSanitizer;
    const std::string minute = dir_.file("minute.flac"), hours = dir_.file("hours.flac");
    ASSERT_TRUE(tavro::testsupport::makeLongFlac(wav_, 60, minute));
    ASSERT_TRUE(tavro::testsupport::makeLongFlac(wav_, 7200, hours));
    const auto small = run({"-m", "x", "-f", minute, "--model-dir", v3_}, {}, {{"TMPDIR", tmp_}});
    const auto big = run({"-m", "x", "-f", hours, "--model-dir", v3_}, {}, {{"TMPDIR", tmp_}});
    ASSERT_EQ(big.status, 0) << big.err;
    EXPECT_EQ(big.out, small.out);
    EXPECT_LT(big.peakKb, small.peakKb + 64 * 1024) << "one minute: " << small.peakKb << " KB";
}
