#pragma once
// The commands of the Nemotron streaming model: loading, its language, its one live stream and
// whole files.
namespace vocalith_run {

struct Command;

void loadNemotronCommand(const Command& command);
void unloadNemotronCommand(const Command& command);
void nemotronLanguageCommand(const Command& command);
void nemotronStreamStartCommand(const Command& command);
void nemotronStreamEndCommand(const Command& command);
void nemotronTranscribeCommand(const Command& command);

}  // namespace vocalith_run
