#include "uMain.h"

namespace kivo {

void TfrmMain::mnuAboutClick() {}

} // namespace kivo
