#pragma once
// The output of one stream: every event and reply of the stream passes here, in the order it is
// handed in, to the process's one standard-output writer. Once the stream has ended (or was
// replaced), its output is closed and whatever its background work still produces is dropped, so
// nothing of an ended stream appears after its last line or among the lines of a later stream with
// the same id.
#include <mutex>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavro {
class StdoutWriter;
}

namespace vocalith_run {

class StreamEvents {
public:
    explicit StreamEvents(tavro::StdoutWriter& writer);

    // Queues the line behind the stream's earlier ones without waiting; false once closed.
    bool post(const nlohmann::json& line);
    // The same, returning once the line is written.
    bool write(const nlohmann::json& line);
    // Writes the lines as the stream's last ones and closes its output.
    void closeWith(const std::vector<nlohmann::json>& lines);
    void close();
    bool isClosed() const;

private:
    tavro::StdoutWriter& writer_;
    mutable std::mutex mutex_;
    bool closed_ = false;
};

}  // namespace vocalith_run
