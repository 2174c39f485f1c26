#pragma once
// The settings dialog's texts in the four languages, each by what it says. The
// table of the plain texts and the texts with values put in are all in
// uSettingsDlgTexts.cpp, so a translation is changed in one place.
#include <QString>

#include <cstdint>
#include <string>

namespace kivo {

enum TSettingsText {
    // The frame: title, pages, buttons, address and port.
    txTitle,
    txConsolePage,
    txConsoleLabel,
    txNoConsole,
    txLiveWireHost,
    txDhdCore,
    txHostPort,
    txApply,
    txApplyTip,
    txCancel,
    txTriggerHint,
    txSavedReconnecting,
    txNetworkPage,
    txListenPort,
    txListenAddress,
    txAllowedHosts,
    txAllowedHostsTip,
    txStatusPort,
    txStatusReachable,
    txSavedInUse,
    // Learning and the Airence test scan.
    txWaiting,
    txOperateConsole,
    txConsoleNotConnected,
    txAirencePressed,
    txAirenceReleased,
    txStopTestScan,
    txStartTestScan,
    txAirenceNotConnected,
    // The console panels.
    txLiveNext,
    txStopAction,
    txPauseAction,
    txStartCode,
    txStopCode,
    txOnFaderClose,
    txAxiaKind,
    txAxiaChannel,
    txStartPin,
    txStopPin,
    txArduinoPort,
    txAutoFind,
    txFixedAssignment,
    txAirenceControl,
    txOnRelease,
    txTestScanInfo,
    txLearn,
    txTextCount
};

// The text in the current language.
QString SettingsText(TSettingsText AText);

// Texts with a value in them, in the current language.
QString PlayerTitle(int AIndex);    // "Player 2"
QString AssignmentLine(int AIndex); // "START_2  ->  start player 2"
QString ArduinoExplanation();       // how AutoFind finds the board
QString LearnedDhdText(const std::string& ACode);
QString LearnedAxiaText(const std::string& AKind, int32_t AChannel, int32_t APin);
QString LearnedAirenceText(int32_t AControl, const std::string& AName);
QString BadListenAddressText(const QString& AAddress);
QString SaveErrorText(const std::string& AError);
// The network page's explanation: two paragraphs with one empty line between
// them, with CR LF line ends.
std::string NetworkText(const std::string& AComputer);

} // namespace kivo
