#include "uMain.h"

namespace kivo {

void TfrmMain::mnuConfigClick() {}

} // namespace kivo
