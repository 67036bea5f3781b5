// The adapter's self test: the now-playing service can be reached.
#include "mediaremote/MediaRemote.hpp"

int main() { return mediaremote::MediaRemote::connectSession() ? 0 : 1; }
