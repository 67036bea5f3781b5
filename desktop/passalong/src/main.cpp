// passalong FILE...: the share sheet's hand-over. Every shared file that is audio or video, or failing
// that a plain file, is copied into the share inbox. Nothing is reported; a file that cannot be copied
// simply does not arrive.
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "MediaTypes.hpp"
#include "ShareInbox.hpp"

int main(int argc, char** argv) {
    passalong::ShareInbox inbox(passalong::ShareInbox::inboxURL());
    inbox.removeAbandonedPartials();
    std::vector<std::thread> loads;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path source(argv[i]);
        struct stat st {};
        bool isFile = ::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        auto types = isFile ? passalong::typeIdentifiersForFile(source.filename().string()) : std::vector<std::string>{};
        if (!passalong::mediaTypeIdentifier(types, isFile)) continue;
        loads.emplace_back([&inbox, source] { inbox.copyIntoInbox(source); });
    }
    for (auto& t : loads) t.join();
    return 0;
}
