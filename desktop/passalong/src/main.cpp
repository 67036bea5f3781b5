// passalong FILE...: the share sheet's hand-over. Every shared file that is audio or video, or failing
// that a plain file, is copied into the share inbox. Nothing is reported; a file that cannot be copied
// simply does not arrive.
#include "ShareInbox.hpp"
#include "ShareRequest.hpp"

int main(int argc, char** argv) {
    passalong::ShareInbox inbox(passalong::ShareInbox::inboxURL());
    inbox.removeAbandonedPartials();
    passalong::ShareRequest::process({argv + 1, argv + argc}, inbox);
    return 0;
}
