#include "uAbout.h"
#include "uMain.h"

namespace kivo {

void TfrmMain::mnuAboutClick() {
    // Made for every request, so its texts are in the language current at that moment.
    TfrmAbout about(this);
    // Modal to this window only, so the tray icon keeps answering.
    about.setWindowModality(Qt::WindowModal);
    about.exec();
}

} // namespace kivo
