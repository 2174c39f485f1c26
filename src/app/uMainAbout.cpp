#include "uAbout.h"
#include "uMain.h"

namespace kivo {

void TfrmMain::mnuAboutClick() {
    // Made for every request, so it speaks the language current at that moment.
    TfrmAbout about(this);
    about.exec();
}

} // namespace kivo
