// The settings dialog without a console: loading into the widgets, saving back,
// the panels per console type, address and port per family, the COM list, what
// Execute returns and a settings file that cannot be written.
#include "test_settingsdlg_common.h"

#include "uConsole.h"
#include "uMainQueue.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

using namespace kivo;
using kivo::test::TSettingsDlgTest;

namespace {

// The variable is there only so that its initializer runs before main starts the tests. GoogleTest
// takes ownership of the environment and deletes it, so nothing here may do so.
const auto* const QtEnv = ::testing::AddGlobalTestEnvironment(new kivo::test::TQtEnvironment);

// Returns the item texts in list order, so a test can compare content and order in one go.
QStringList Items(const QComboBox* ACombo) {
    QStringList items;
    for (int i = 0; i < ACombo->count(); ++i)
        items << ACombo->itemText(i);
    return items;
}

// Tells whether the widget would be visible if the dialog were. Many tests never show the dialog,
// and plain isVisible would then be false for every child. A widget on a tab page that is not the
// current one also counts as not shown, so the console page has to be in front.
bool Shown(const TfrmSettings& ADialog, const QWidget* AWidget) {
    return AWidget->isVisibleTo(&ADialog);
}

// Settings far from the defaults in every field the dialog edits.
void FillNonDefaults(TAppSettings& S) {
    S.ListenPort = 6123;
    S.ConsoleType = ConsoleTypeDhd52DX2;
    S.DhdHost = "127.0.1.3";
    S.DhdPort = 4001;
    S.AxiaHost = "127.0.4.6";
    S.AxiaPort = 94;
    S.ArduinoPort = 3;
    // Each deck gets its own values, so a row saved to the wrong deck is noticed. Deck 2 gets
    // codes ending in 2, kind GPI, channel 12, start pin 2, stop pin 4 and control 22. The pins
    // stay within the 1 to 5 that the lists offer, and the controls within 1 to 38.
    for (int n = 1; n <= 3; ++n) {
        TDeckTrigger& d = S.Decks[n];
        d.DhdStart = "0A0B0C0" + std::to_string(n);
        d.DhdStop = "0D0E0F0" + std::to_string(n);
        d.AxiaKind = n == 2 ? "GPI" : "GPO";
        d.AxiaChannel = 10 + n;
        d.AxiaStartPin = n;
        d.AxiaStopPin = 6 - n;
        d.AirenceControl = 20 + n;
        d.StopAction = 1;
    }
    // The values are matched by position, so the order of the fields in the settings type matters
    // here. 38 is the highest control number the dialog accepts.
    S.NextLive = {"FFEE", "GPI", 7, 2, 38};
}

} // namespace

TEST_F(TSettingsDlgTest, OpensWithTheStoredAxiaHostAndOnlyItsPanel) {
    // The settings have to be filled in before the dialog is constructed, because the constructor
    // is what copies them into the widgets.
    AppSettings->ConsoleType = ConsoleTypeAxiaIQ;
    AppSettings->AxiaHost = "127.0.0.5";
    AppSettings->AxiaPort = 93;
    // The second argument is the console engine. With nullptr the dialog still loads, switches
    // panels and saves, which is all that the tests without a connection need.
    TfrmSettings dlg(nullptr, nullptr);
    EXPECT_EQ(dlg.windowTitle(), "KIVO-IO settings");
    EXPECT_EQ(dlg.Pages()->currentWidget(), dlg.TabConsole());
    // StripMnemonic takes the keyboard shortcut marks out of a caption, so the comparison does not
    // depend on which letter carries one. The spaces around the tab captions are part of the text.
    EXPECT_EQ(StripMnemonic(dlg.Pages()->tabText(0)), "  Mixing console  ");
    EXPECT_EQ(StripMnemonic(dlg.Pages()->tabText(1)), "  Network  ");
    EXPECT_EQ(dlg.TypeList()->currentText(), "Axia IQ (LiveWire)");
    EXPECT_EQ(StripMnemonic(dlg.HostLabel()->text()), "LiveWire host");
    EXPECT_EQ(dlg.HostEdit()->text(), "127.0.0.5");
    EXPECT_EQ(dlg.PortEdit()->text(), "93");
    EXPECT_TRUE(Shown(dlg, dlg.AxiaPanel()));
    EXPECT_FALSE(Shown(dlg, dlg.DhdPanel()));
    EXPECT_FALSE(Shown(dlg, dlg.IoPanel()));
    EXPECT_FALSE(Shown(dlg, dlg.AirencePanel()));
    EXPECT_TRUE(Shown(dlg, dlg.HintLabel()));
    EXPECT_EQ(dlg.width(), 780); // offscreen screens are 96 dpi
    EXPECT_EQ(dlg.height(), 500);
    EXPECT_EQ(dlg.TypeList()->x(), 120);
}

// Walks through every position of the type list on one open dialog, so each row also checks that
// the panel of the previous type has gone away again.
TEST_F(TSettingsDlgTest, EachTypeShowsItsPanelHelpAndAddressFields) {
    struct {
        int Position;
        bool Dhd, Axia, Io, Airence, Hint, Address;
        const char* HostCaption;
    } cases[] = {
        {0, false, false, false, false, false, false, "DHD core"},
        {1, true, false, false, false, true, true, "DHD core"},
        {2, true, false, false, false, true, true, "DHD core"},
        {3, false, true, false, false, true, true, "LiveWire host"},
        {4, false, false, true, false, false, false, "DHD core"},
        {5, false, false, false, true, true, false, "DHD core"},
    };
    TfrmSettings dlg(nullptr, nullptr);
    EXPECT_EQ(Items(dlg.TypeList()),
              (QStringList{"None", "DHD 52SX", "DHD 52DX2", "Axia IQ (LiveWire)",
                           "Arduino AutoFind", "D&R Airence MK II (USB HID)"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Position);
        Choose(dlg, c.Position);
        // The position in the list is the index into ConsoleTypeValues, so the list items and that
        // table have to stay in the same order.
        EXPECT_EQ(dlg.SelectedType(), ConsoleTypeValues[static_cast<size_t>(c.Position)]);
        EXPECT_EQ(Shown(dlg, dlg.DhdPanel()), c.Dhd);
        EXPECT_EQ(Shown(dlg, dlg.AxiaPanel()), c.Axia);
        EXPECT_EQ(Shown(dlg, dlg.IoPanel()), c.Io);
        EXPECT_EQ(Shown(dlg, dlg.AirencePanel()), c.Airence);
        EXPECT_EQ(Shown(dlg, dlg.HintLabel()), c.Hint);
        // Both edits and both captions must appear and vanish together; a caption left without its
        // edit would fail here.
        for (QWidget* w : std::initializer_list<QWidget*>{dlg.HostEdit(), dlg.PortEdit(),
                                                          dlg.HostLabel(), dlg.PortLabel()})
            EXPECT_EQ(Shown(dlg, w), c.Address);
        EXPECT_EQ(StripMnemonic(dlg.HostLabel()->text()), c.HostCaption);
        // The learn label does not depend on the type: it stays visible even for "None", where the
        // panels and the hint are hidden.
        EXPECT_TRUE(Shown(dlg, dlg.LearnLabel()));
    }
}

// The two DHD types share one host and port, and Axia has its own pair. Changing the type stores
// what is in the edits under the family being left and then shows the pair of the family being
// entered, so text typed before a switch is not lost.
TEST_F(TSettingsDlgTest, AddressAndPortAreKeptPerFamily) {
    AppSettings->ConsoleType = ConsoleTypeAxiaIQ;
    AppSettings->AxiaHost = "127.0.0.5";
    AppSettings->AxiaPort = 93;
    AppSettings->DhdHost = "dhd.studio";
    AppSettings->DhdPort = 3008;
    TfrmSettings dlg(nullptr, nullptr);

    dlg.HostEdit()->setText("127.0.0.9"); // typed before the first switch
    Choose(dlg, 1);                       // DHD 52SX
    EXPECT_EQ(StripMnemonic(dlg.HostLabel()->text()), "DHD core");
    EXPECT_EQ(dlg.HostEdit()->text(), "dhd.studio");
    EXPECT_EQ(dlg.PortEdit()->text(), "3008");

    // The spaces are typed on purpose: they have to be gone once the pair has been stored and
    // shown again for the other DHD type.
    dlg.HostEdit()->setText("  127.0.2.2  ");
    dlg.PortEdit()->setText(" 4000 ");
    Choose(dlg, 2); // DHD 52DX2 shares the pair, trimmed
    EXPECT_EQ(dlg.HostEdit()->text(), "127.0.2.2");
    EXPECT_EQ(dlg.PortEdit()->text(), "4000");

    Choose(dlg, 3); // back to Axia: what was typed there comes back
    EXPECT_EQ(dlg.HostEdit()->text(), "127.0.0.9");
    EXPECT_EQ(dlg.PortEdit()->text(), "93");
    dlg.PortEdit()->setText("-7"); // any integer is taken as it is

    Choose(dlg, 1);
    dlg.PortEdit()->setText("abc"); // not a number: the family keeps its port
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(AppSettings->ConsoleType, ConsoleTypeDhd52SX);
    EXPECT_EQ(AppSettings->DhdHost, "127.0.2.2");
    EXPECT_EQ(AppSettings->DhdPort, 4000);
    // Axia is not the selected type when OK is pressed, yet its edited pair is saved too. The port
    // -7 comes through unclamped, unlike the listen port, which is forced into its range.
    EXPECT_EQ(AppSettings->AxiaHost, "127.0.0.9");
    EXPECT_EQ(AppSettings->AxiaPort, -7);
}

// These two types hide the address fields, so saving must not write the contents of the hidden
// edits over either family's stored pair.
TEST_F(TSettingsDlgTest, ArduinoAndAirenceSaveTheLoadedAddressesUnchanged) {
    for (int32_t type : {ConsoleTypeArduino, ConsoleTypeAirence}) {
        SCOPED_TRACE(type);
        // A new settings object for each type keeps the values saved in the first pass from making
        // the second one succeed by accident.
        AppSettings = std::make_unique<TAppSettings>(IniPath());
        AppSettings->ConsoleType = type;
        AppSettings->DhdHost = "dhd.studio";
        AppSettings->DhdPort = 3009;
        AppSettings->AxiaHost = "lwrp.studio";
        AppSettings->AxiaPort = 95;
        TfrmSettings dlg(nullptr, nullptr);
        EXPECT_FALSE(Shown(dlg, dlg.HostEdit()));
        dlg.OkButton()->click();
        EXPECT_EQ(AppSettings->ConsoleType, type);
        EXPECT_EQ(AppSettings->DhdHost, "dhd.studio");
        EXPECT_EQ(AppSettings->DhdPort, 3009);
        EXPECT_EQ(AppSettings->AxiaHost, "lwrp.studio");
        EXPECT_EQ(AppSettings->AxiaPort, 95);
    }
}

// Text that is no usable number leaves the stored port alone, while a number out of range is moved
// to the nearest limit, 1 or 65535.
TEST_F(TSettingsDlgTest, ListenPortKeepsGarbageOutAndIsClamped) {
    struct {
        const char* Text;
        int32_t Saved;
    } cases[] = {{"", 5300},     {"0", 1},         {"99999", 65535},
                 {"5400", 5400}, {" 6000 ", 6000}, {"99999999999", 5300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // The OK of the previous case has changed the port, so it goes back to 5300 each time.
        // That is also the value the cases with unusable text must end with.
        AppSettings->ListenPort = 5300;
        TfrmSettings dlg(nullptr, nullptr);
        EXPECT_EQ(dlg.ListenPortEdit()->text(), "5300");
        dlg.ListenPortEdit()->setText(c.Text);
        dlg.OkButton()->click();
        EXPECT_EQ(AppSettings->ListenPort, c.Saved);
    }
}

TEST_F(TSettingsDlgTest, NetworkPageNamesThisComputer) {
    // The name is read while the dialog is being built, so the variable has to be set first. The
    // final 1 overwrites a value that the environment may already hold.
    setenv("COMPUTERNAME", "STUDIO1", 1);
    {
        TfrmSettings dlg(nullptr, nullptr);
        const QString text = dlg.NetInfo()->text();
        EXPECT_TRUE(text.startsWith("In KIVO-Server and KIVO-Live (Settings > General), enter the "
                                    "name or IP address of this computer (STUDIO1) as"))
            << text.toStdString();
        EXPECT_TRUE(text.contains("use 127.0.0.1.\n\nAll communication uses TCP sockets"));
    }
    unsetenv("COMPUTERNAME");
    // Without the variable the name has to come from somewhere else. It differs from machine to
    // machine, so the test only asks that it is not empty and that the dialog shows the same name.
    const std::string host = TfrmSettings::ComputerName();
    EXPECT_FALSE(host.empty());
    TfrmSettings dlg(nullptr, nullptr);
    // The brackets are part of the search, so a name that is cut short or extended in the text
    // does not match.
    EXPECT_TRUE(dlg.NetInfo()->text().contains(QString::fromStdString("(" + host + ")")));
}

// Opens the dialog and presses OK without touching a widget. Each value therefore goes from the
// settings into its widget and back, and a field that is not loaded, or is loaded differently from
// how it is saved, shows up as a change.
TEST_F(TSettingsDlgTest, EverySettingSurvivesAnOpenAndOk) {
    FillNonDefaults(*AppSettings);
    // These three are not in FillNonDefaults. They must come through a save of the dialog just
    // like the fields it does edit.
    AppSettings->LanguageCode = "en";
    AppSettings->StyleName = "Sky";
    AppSettings->Logging = false;
    // This has to be a copy and not a reference: OK writes into the live object, and a reference
    // would compare that object with itself.
    const TAppSettings before = *AppSettings;
    std::ofstream(FDir / "com" / "COM3").put('x'); // the stored board is present

    TfrmSettings dlg(nullptr, nullptr);
    dlg.OkButton()->click();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);

    TAppSettings reread(IniPath());
    ASSERT_TRUE(reread.Load());
    // The same checks run on the object in memory and on a second one read back from the file, so
    // a value that is kept in memory but never written, or written wrongly, is found as well.
    for (const TAppSettings* s : {AppSettings.get(), &reread}) {
        EXPECT_EQ(s->LanguageCode, before.LanguageCode);
        EXPECT_EQ(s->StyleName, before.StyleName);
        EXPECT_EQ(s->Logging, before.Logging);
        EXPECT_EQ(s->ListenPort, before.ListenPort);
        EXPECT_EQ(s->ConsoleType, before.ConsoleType);
        EXPECT_EQ(s->DhdHost, before.DhdHost);
        EXPECT_EQ(s->DhdPort, before.DhdPort);
        EXPECT_EQ(s->AxiaHost, before.AxiaHost);
        EXPECT_EQ(s->AxiaPort, before.AxiaPort);
        EXPECT_EQ(s->ArduinoPort, before.ArduinoPort);
        EXPECT_TRUE(s->Decks == before.Decks);
        EXPECT_TRUE(s->NextLive == before.NextLive);
    }
}

// Row 0 is the next-live trigger, and rows 1 to 3 belong to the decks with the same number. The
// first half checks how unusual stored values are shown, the second half what is saved after the
// edits.
TEST_F(TSettingsDlgTest, TriggerRowsShowAndSaveWhatTheUserSets) {
    AppSettings->Decks[1].AxiaKind = "gPi"; // set in memory, as no file would give it
    // A stop pin of 0 means that no pin is used; the list shows it as "-".
    AppSettings->Decks[1].AxiaStopPin = 0;
    AppSettings->Decks[1].AxiaStartPin = 4;
    AppSettings->Decks[2].StopAction = 5; // out of range: no selection, saved as 0
    TfrmSettings dlg(nullptr, nullptr);

    // The reference points into the dialog and is valid only as long as dlg lives.
    const TAxiaRow& axia = dlg.AxiaRow(1);
    EXPECT_EQ(axia.KindCombo->currentText(), "GPI");
    EXPECT_EQ(axia.StopPinCombo->currentText(), "-");
    EXPECT_EQ(axia.StartPinCombo->currentText(), "4");
    // The stop list starts with "-", so its index equals the pin: index 3 is pin 3. The start list
    // has no such entry, so its index is one less than the pin: index 4 is pin 5.
    EXPECT_EQ(Items(axia.StopPinCombo), (QStringList{"-", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(Items(axia.StartPinCombo), (QStringList{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(Items(dlg.DhdRow(1).StopActionCombo), (QStringList{"Stop", "Pause"}));
    // An index of -1 means that nothing is selected. The save must turn that into 0 and not store
    // the -1 or the old 5.
    EXPECT_EQ(dlg.DhdRow(2).StopActionCombo->currentIndex(), -1);

    // The next-live rows have no stop controls.
    EXPECT_EQ(dlg.DhdRow(0).StopEdit, nullptr);
    // These pointers are null, so code that loops over all rows has to check them before it uses a
    // stop control.
    EXPECT_EQ(dlg.DhdRow(0).StopActionCombo, nullptr);
    EXPECT_EQ(dlg.AxiaRow(0).StopPinCombo, nullptr);
    EXPECT_EQ(dlg.AxiaRow(0).StopActionCombo, nullptr);
    EXPECT_EQ(dlg.AirenceRow(0).StopActionCombo, nullptr);

    // keyClicks sends real key events, while setText puts the text in directly. Both ways are used
    // because each has to end in capitals, and the lower-case text set here is checked only after
    // saving.
    QTest::keyClicks(dlg.DhdRow(1).StartEdit, "0a1b");
    dlg.DhdRow(1).StopEdit->setText("  2c3d ");
    dlg.AxiaRow(2).StopPinCombo->setCurrentIndex(3);
    dlg.AxiaRow(3).ChannelEdit->setText("");
    // Three kinds of input for the control number: 45 lies above the range and is saved as 38, an
    // empty edit is saved as 0, and 12 is saved as it is.
    dlg.AirenceRow(1).ControlEdit->setText("45");
    dlg.AirenceRow(2).ControlEdit->setText("");
    dlg.AirenceRow(0).ControlEdit->setText("12");
    dlg.DhdRow(0).StartEdit->setText(" ffee ");
    dlg.AxiaRow(0).KindCombo->setCurrentIndex(1);
    dlg.AxiaRow(0).StartPinCombo->setCurrentIndex(4);
    EXPECT_EQ(dlg.DhdRow(1).StartEdit->text(), "0A1B"); // typed letters become capitals

    dlg.OkButton()->click();
    // The reference is taken after the click, so it refers to whatever object AppSettings holds
    // once the save is done.
    const TAppSettings& s = *AppSettings;
    EXPECT_EQ(s.Decks[1].DhdStart, "0A1B");
    EXPECT_EQ(s.Decks[1].DhdStop, "2C3D"); // capitals whichever way the text came in
    // The stored "gPi" was matched without regard to case when the list was loaded, so saving the
    // untouched row writes it back in its usual spelling.
    EXPECT_EQ(s.Decks[1].AxiaKind, "GPI");
    EXPECT_EQ(s.Decks[1].AxiaStopPin, 0);
    EXPECT_EQ(s.Decks[1].AxiaStartPin, 4);
    EXPECT_EQ(s.Decks[2].AxiaStopPin, 3);
    EXPECT_EQ(s.Decks[2].StopAction, 0);
    EXPECT_EQ(s.Decks[3].AxiaChannel, 0);
    EXPECT_EQ(s.Decks[1].AirenceControl, 38);
    EXPECT_EQ(s.Decks[2].AirenceControl, 0);
    // Deck 3's control was not edited, so this is the value it already had when the dialog opened.
    // The clamping in the other rows must not reach it.
    EXPECT_EQ(s.Decks[3].AirenceControl, 33);
    EXPECT_EQ(s.NextLive.DhdCode, "FFEE");
    EXPECT_EQ(s.NextLive.AxiaKind, "GPI");
    // Index 4 of the start pin list is the item "5", so pin 5 is saved.
    EXPECT_EQ(s.NextLive.AxiaPin, 5);
    EXPECT_EQ(s.NextLive.AirenceControl, 12);
}

// Each deck has a stop action list on the DHD, the Axia and the Airence panel, but only one stored
// value. Changing one list and then picking a type shows which of the three the save reads.
TEST_F(TSettingsDlgTest, StopActionIsTakenFromThePanelOfTheSavedType) {
    struct {
        int Position;
        const char* PanelOfType;
    } types[] = {{1, "dhd"}, {2, "dhd"}, {3, "axia"}, {5, "airence"}, {0, "dhd"}, {4, "dhd"}};
    for (const auto& t : types) {
        for (const char* changed : {"dhd", "axia", "airence"}) {
            SCOPED_TRACE(std::to_string(t.Position) + " " + changed);
            // Every one of the 18 combinations starts from DHD with action 0. Without this, a 1
            // saved by the previous combination would be loaded into the lists and hide a wrong
            // choice.
            AppSettings->ConsoleType = ConsoleTypeDhd52SX;
            AppSettings->Decks[2].StopAction = 0;
            TfrmSettings dlg(nullptr, nullptr);
            QComboBox* list = std::string(changed) == "dhd"    ? dlg.DhdRow(2).StopActionCombo
                              : std::string(changed) == "axia" ? dlg.AxiaRow(2).StopActionCombo
                                                               : dlg.AirenceRow(2).StopActionCombo;
            // The change comes before the type switch, so the test also shows that switching
            // neither resets the lists nor carries a choice to another panel. With "axia" changed,
            // position 3 saves 1; with "dhd" changed, it saves 0.
            list->setCurrentIndex(1); // pause
            Choose(dlg, t.Position);
            dlg.OkButton()->click();
            EXPECT_EQ(AppSettings->Decks[2].StopAction,
                      std::string(changed) == t.PanelOfType ? 1 : 0);
        }
    }
}

TEST_F(TSettingsDlgTest, ComListAddsTheStoredPortWhenItIsMissing) {
    // A file in the "com" folder plays the part of a port that is present. COM5 is made before
    // COM2, yet the list is expected in ascending order, so the order of creation does not matter.
    for (const char* name : {"COM5", "COM2"})
        std::ofstream(FDir / "com" / name).put('x');
    struct {
        int32_t Stored;
        QStringList Items;
        const char* Selected;
        int32_t Saved;
    } cases[] = {
        {7, {"AutoFind (search automatically)", "COM2", "COM5", "COM7"}, "COM7", 7},
        {5, {"AutoFind (search automatically)", "COM2", "COM5"}, "COM5", 5},
        {0,
         {"AutoFind (search automatically)", "COM2", "COM5"},
         "AutoFind (search automatically)",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        AppSettings->ConsoleType = ConsoleTypeArduino;
        AppSettings->ArduinoPort = c.Stored;
        TfrmSettings dlg(nullptr, nullptr);
        EXPECT_EQ(Items(dlg.IoPort()), c.Items);
        EXPECT_EQ(dlg.IoPort()->currentText(), c.Selected);
        dlg.OkButton()->click();
        EXPECT_EQ(AppSettings->ArduinoPort, c.Saved);
    }
    // Choosing AutoFind forgets the port.
    AppSettings->ArduinoPort = 5;
    // The console type is still Arduino from the loop above. The dialog opens with COM5 selected,
    // and choosing the first item must save 0.
    TfrmSettings dlg(nullptr, nullptr);
    dlg.IoPort()->setCurrentIndex(0);
    dlg.OkButton()->click();
    EXPECT_EQ(AppSettings->ArduinoPort, 0);
}

TEST_F(TSettingsDlgTest, ExecuteReportsWhetherSettingsWereSaved) {
    // Cancel alone: nothing saved, nothing changed.
    AppSettings->DhdHost = "dhd.studio";
    // Execute does not return while the dialog is open, so the first lambda makes that call and
    // the second works on the dialog in the meantime. The second has to end by closing the dialog,
    // or Execute would never return.
    bool result = RunModal([] { return TfrmSettings::Execute(nullptr, nullptr); },
                           [](TfrmSettings& D) {
                               D.ListenPortEdit()->setText("7000");
                               D.HostEdit()->setText("changed");
                               D.CancelButton()->click();
                           });
    EXPECT_FALSE(result);
    EXPECT_EQ(AppSettings->ListenPort, 5300);
    EXPECT_EQ(AppSettings->DhdHost, "dhd.studio");
    // Cancel must not write the file at all, not even with unchanged values.
    EXPECT_FALSE(std::filesystem::exists(IniPath()));

    // Apply, change more, then Cancel: what Apply saved stays saved.
    result = RunModal([] { return TfrmSettings::Execute(nullptr, nullptr); },
                      [](TfrmSettings& D) {
                          D.ListenPortEdit()->setText("7001");
                          D.ApplyButton()->click();
                          // The text is the same with or without an engine; here none was passed.
                          EXPECT_EQ(D.LearnLabel()->text(), "Saved. The console is reconnecting.");
                          // This flag is the reason Execute returns true below, although the
                          // dialog is left with Cancel.
                          EXPECT_TRUE(D.Applied());
                          D.ListenPortEdit()->setText("7002");
                          D.CancelButton()->click();
                      });
    EXPECT_TRUE(result);
    // Reading the file back shows that Apply wrote 7001 at once and that the 7002 typed afterwards
    // got no further than the edit.
    TAppSettings reread(IniPath());
    ASSERT_TRUE(reread.Load());
    EXPECT_EQ(reread.ListenPort, 7001);

    // OK.
    result = RunModal([] { return TfrmSettings::Execute(nullptr, nullptr); },
                      [](TfrmSettings& D) {
                          D.ListenPortEdit()->setText("7003");
                          D.OkButton()->click();
                      });
    EXPECT_TRUE(result);
    // OK saves by itself; no Apply is needed first.
    EXPECT_EQ(AppSettings->ListenPort, 7003);
}

TEST_F(TSettingsDlgTest, AFailedSaveIsShownAndOkKeepsTheDialogOpen) {
    // The settings folder would have to be made inside a plain file.
    std::ofstream(FDir / "blocker").put('x');
    AppSettings = std::make_unique<TAppSettings>((FDir / "blocker" / "KIVO-IO.ini").string());
    // The order of these declarations matters. The engine is given the queue and the dialogs are
    // given the engine, and objects are destroyed in reverse, so each one outlives whatever uses
    // it.
    TManualQueue queue;
    TConsoleEngine engine(queue);

    {
        TfrmSettings dlg(nullptr, &engine);
        Choose(dlg, 5); // Airence: a started engine would take over type 5
        dlg.ApplyButton()->click();
        EXPECT_FALSE(dlg.Applied());
        EXPECT_EQ(engine.ConsoleType(), ConsoleTypeNone); // not restarted
        EXPECT_FALSE(engine.Running());
        // The failed save puts the settings in memory back as they were; otherwise the program
        // would go on with a type that is not in the file.
        EXPECT_EQ(AppSettings->ConsoleType, ConsoleTypeNone);
        const QString shown = dlg.LearnLabel()->text();
        EXPECT_TRUE(shown.startsWith("Settings not saved: Cannot create folder"))
            << shown.toStdString();
        // The message box is a child of the dialog and does not block: click has already returned
        // while the box is still visible. A box that waited for an answer would hang this test.
        auto* box = dlg.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->text(), shown);
    }

    // The same failure again, now through Execute and OK. These variables carry what the lambda
    // sees out to the checks, because the dialog is gone once Execute returns.
    bool stayedOpen = false;
    QString shown;
    const bool result =
        RunModal([&] { return TfrmSettings::Execute(nullptr, &engine); },
                 [&](TfrmSettings& D) {
                     Choose(D, 4);
                     D.ListenPortEdit()->setText("7100");
                     D.OkButton()->click();
                     // This has to be read before Cancel below, which closes the dialog. It is
                     // true only if the failed OK left the dialog open and modal.
                     stayedOpen = D.isVisible() && QApplication::activeModalWidget() != nullptr;
                     shown = D.LearnLabel()->text();
                     // The box is closed first so that the dialog can be left with Cancel in the
                     // normal way.
                     if (auto* box = D.findChild<QMessageBox*>())
                         box->accept();
                     D.CancelButton()->click();
                 });
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(shown.startsWith("Settings not saved: ")) << shown.toStdString();
    // Neither Apply nor OK managed to save anything, so Execute reports false even though OK was
    // pressed.
    EXPECT_FALSE(result);
    // Nothing unsaved is left behind for the program's next save to write.
    EXPECT_EQ(AppSettings->ConsoleType, ConsoleTypeNone);
    EXPECT_EQ(AppSettings->ListenPort, 5300);
}

// Every text of the dialog, word for word, in the four languages (nl, fr, en, de).
TEST_F(TSettingsDlgTest, EveryTextInEachLanguage) {
    using TTexts = std::array<std::string, 4>;
    // The network text contains this name, so the expected texts are built with it and the test
    // works on any machine.
    const std::string computer = TfrmSettings::ComputerName();
    // Builds the four translations of one START line. With 2 the English one reads "START_2  ->
    // start player 2", with two spaces on each side of the arrow.
    auto assignment = [](int AN) {
        const std::string n = std::to_string(AN);
        return TTexts{"START_" + n + "  ->  speler " + n + " starten",
                      "START_" + n + "  ->  démarrer le lecteur " + n,
                      "START_" + n + "  ->  start player " + n,
                      "START_" + n + "  ->  Player " + n + " starten"};
    };
    auto player = [](int AN) {
        const std::string n = std::to_string(AN);
        return TTexts{"Speler " + n, "Lecteur " + n, "Player " + n, "Player " + n};
    };
    // Each row is one text in the order of the language numbers, so row[language] is the expected
    // one. A row has to equal the whole text of a widget, an item or a tab; a part of a longer
    // text is not enough. A new language needs another column in every row.
    const std::vector<TTexts> shown = {
        {"KIVO-IO instellingen", "Paramètres KIVO-IO", "KIVO-IO settings", "KIVO-IO Einstellungen"},
        {"  Mengtafel  ", "  Console  ", "  Mixing console  ", "  Mischpult  "},
        {"Mengtafel", "Console", "Console", "Mischpult"},
        {"Geen", "Aucune", "None", "Keines"},
        {"Poort", "Port", "Port", "Port"},
        {"Toepassen", "Appliquer", "Apply", "Übernehmen"},
        {"Bewaren en de mengtafel opnieuw verbinden (nodig om te leren)",
         "Enregistrer et reconnecter la console (nécessaire pour apprendre)",
         "Save and reconnect the console (needed to learn)",
         "Speichern und das Mischpult neu verbinden (nötig zum Lernen)"},
        {"OK", "OK", "OK", "OK"},
        {"Annuleren", "Annuler", "Cancel", "Abbrechen"},
        {"DHD: de code is de hex-tekst die DHD-Scanner toont (laatste 4 bytes). Een lege stopcode "
         "wordt niet gebruikt. Axia: de pin die laag wordt wanneer de fader opengaat (Tavo-IO "
         "gebruikte pin 4). Airence: gebruik Testscan of Leer; indrukken/openen start en "
         "loslaten/sluiten stopt. Leer: kies eerst type, adres en poort, druk op Toepassen, klik "
         "op Leer en bedien dan de mengtafel.",
         "DHD : le code est le texte hexadécimal affiché par DHD-Scanner (4 derniers octets). Un "
         "code d'arrêt vide n'est pas utilisé. Axia : la broche qui passe à l'état bas quand le "
         "fader s'ouvre (Tavo-IO utilisait la broche 4). Airence : utilisez le test ou Apprendre "
         "; l'appui/ouverture démarre et le relâchement/fermeture arrête. Apprendre : choisissez "
         "d'abord le type, l'adresse et le port, cliquez sur Appliquer, puis sur Apprendre et "
         "manipulez la console.",
         "DHD: the code is the hex text that DHD-Scanner shows (last 4 bytes). An empty stop code "
         "is not used. Axia: the pin that goes low when the fader opens (Tavo-IO used pin 4). "
         "Airence: use Test scan or Learn; press/open starts and release/close stops. Learn: first "
         "choose type, address and port, press Apply, click Learn and then operate the console.",
         "DHD: der Code ist der Hex-Text, den DHD-Scanner anzeigt (letzte 4 Bytes). Ein leerer "
         "Stoppcode wird nicht verwendet. Axia: der Pin, der beim Öffnen des Faders auf Low geht "
         "(Tavo-IO verwendete Pin 4). Airence: Testscan oder Lernen verwenden; Drücken/Öffnen "
         "startet, Loslassen/Schließen stoppt. Lernen: zuerst Typ, Adresse und Port wählen, "
         "Übernehmen drücken, auf Lernen klicken und dann das Mischpult bedienen."},
        {"  Netwerk  ", "  Réseau  ", "  Network  ", "  Netzwerk  "},
        {"Poort voor KIVO-Server en KIVO-Live", "Port pour KIVO-Server et KIVO-Live",
         "Port for KIVO-Server and KIVO-Live", "Port für KIVO-Server und KIVO-Live"},
        {"Luisteradres (leeg = alle)", "Adresse d'écoute (vide = toutes)",
         "Listen address (empty = all)", "Lauschadresse (leer = alle)"},
        {"Toegestane adressen (leeg = alle)", "Adresses autorisées (vide = toutes)",
         "Allowed addresses (empty = all)", "Erlaubte Adressen (leer = alle)"},
        {"Poort van de statuspagina (0 = uit)", "Port de la page d'état (0 = désactivée)",
         "Status page port (0 = off)", "Port der Statusseite (0 = aus)"},
        {"Bereikbaar vanaf het netwerk", "Accessible depuis le réseau",
         "Reachable from the network", "Vom Netzwerk erreichbar"},
        {"Stel in KIVO-Server en KIVO-Live (Instellingen > Algemeen) als KIVO-IO-adres de naam of "
         "het IP-adres van deze computer in (" +
             computer +
             ") en dezelfde poort. Draaien de programma's op dezelfde computer, gebruik dan "
             "127.0.0.1.\n\nAlle communicatie loopt via TCP-sockets: KIVO-IO is de centrale, "
             "KIVO-Server en KIVO-Live verbinden ermee en verbinden vanzelf opnieuw wanneer "
             "KIVO-IO later start.",
         "Dans KIVO-Server et KIVO-Live (Paramètres > Général), indiquez comme adresse KIVO-IO le "
         "nom ou l'adresse IP de cet ordinateur (" +
             computer +
             ") et le même port. Si les programmes tournent sur le même ordinateur, utilisez "
             "127.0.0.1.\n\nToute la communication passe par des sockets TCP : KIVO-IO est la "
             "centrale, KIVO-Server et KIVO-Live s'y connectent et se reconnectent "
             "automatiquement.",
         "In KIVO-Server and KIVO-Live (Settings > General), enter the name or IP address of this "
         "computer (" +
             computer +
             ") as the KIVO-IO address, with the same port. If the programs run on the same "
             "computer, use 127.0.0.1.\n\nAll communication uses TCP sockets: KIVO-IO is the hub, "
             "KIVO-Server and KIVO-Live connect to it and reconnect automatically when KIVO-IO "
             "starts later.",
         "Tragen Sie in KIVO-Server und KIVO-Live (Einstellungen > Allgemein) als KIVO-IO-Adresse "
         "den Namen oder die IP-Adresse dieses Computers (" +
             computer +
             ") und denselben Port ein. Laufen die Programme auf demselben Computer, verwenden "
             "Sie 127.0.0.1.\n\nDie gesamte Kommunikation läuft über TCP-Sockets: KIVO-IO ist die "
             "Zentrale, KIVO-Server und KIVO-Live verbinden sich damit und verbinden sich "
             "automatisch neu."},
        {"STRAKS LIVE", "BIENTÔT EN DIRECT", "LIVE NEXT", "GLEICH LIVE"},
        player(1),
        player(2),
        player(3),
        {"Stoppen", "Arrêter", "Stop", "Stoppen"},
        {"Pauzeren", "Pause", "Pause", "Pause"},
        {"Startcode (fader open)", "Code de départ (fader ouvert)", "Start code (fader open)",
         "Startcode (Fader offen)"},
        {"Stopcode (fader dicht)", "Code d'arrêt (fader fermé)", "Stop code (fader closed)",
         "Stoppcode (Fader zu)"},
        {"Bij fader dicht", "Fader fermé", "On fader close", "Bei Fader zu"},
        {"Soort", "Type", "Kind", "Art"},
        {"Kanaal", "Canal", "Channel", "Kanal"},
        {"Startpin", "Broche départ", "Start pin", "Start-Pin"},
        {"Stoppin", "Broche arrêt", "Stop pin", "Stopp-Pin"},
        {"Poort", "Port", "Port", "Schnittstelle"},
        {"AutoFind (zelf zoeken)", "AutoFind (recherche auto)", "AutoFind (search automatically)",
         "AutoFind (selbst suchen)"},
        {"Vaste indeling", "Affectation fixe", "Fixed assignment", "Feste Zuordnung"},
        assignment(1),
        assignment(2),
        assignment(3),
        {"AutoFind stuurt bij elke start PING naar COM1 tot en met COM16, elke poort in een eigen "
         "thread; het bordje dat PONG antwoordt, is de juiste en daar stopt het zoeken. Het "
         "aftasten is poort per poort in het logboek te volgen. De schets stuurt daarna START_1, "
         "START_2 of START_3 op 9600 baud. Stoppen, pauzeren en STRAKS LIVE lopen niet over deze "
         "koppeling.",
         "À chaque démarrage, AutoFind envoie PING de COM1 à COM16, chaque port dans son propre "
         "thread ; la carte qui répond PONG est la bonne et la recherche s'arrête. Le balayage est "
         "visible port par port dans le journal. Le sketch envoie ensuite START_1, START_2 ou "
         "START_3 à 9600 bauds. L'arrêt, la pause et BIENTÔT EN DIRECT ne passent pas par cette "
         "liaison.",
         "At every start AutoFind sends PING to COM1 through COM16, each port in its own thread; "
         "the board that answers PONG is the right one and the search stops there. The scan can "
         "be followed port by port in the log. The sketch then sends START_1, START_2 or START_3 "
         "at 9600 baud. Stop, pause and LIVE NEXT do not run over this link.",
         "Bei jedem Start sendet AutoFind PING an COM1 bis COM16, jede Schnittstelle in einem "
         "eigenen Thread; die Platine, die PONG antwortet, ist die richtige und die Suche endet "
         "dort. Das Abtasten ist Schnittstelle für Schnittstelle im Protokoll zu verfolgen. Der "
         "Sketch sendet danach START_1, START_2 oder START_3 mit 9600 Baud. Stopp, Pause und "
         "GLEICH LIVE laufen nicht über diese Verbindung."},
        {"Bediening (1..38)", "Commande (1..38)", "Control (1..38)", "Bedienelement (1..38)"},
        {"Bij loslaten", "Au relâchement", "On release", "Beim Loslassen"},
        {"Testscan starten", "Démarrer le test", "Start test scan", "Testscan starten"},
        {"Toont indrukken/openen en loslaten/sluiten.",
         "Affiche l'appui/ouverture et le relâchement/fermeture.",
         "Shows press/open and release/close events.",
         "Zeigt Drücken/Öffnen und Loslassen/Schließen."},
        {"Leer", "Apprendre", "Learn", "Lernen"},
    };
    // Each language gets its own dialog, because the language is set before construction and the
    // widgets take their texts from it then.
    for (const uint8_t language : {0, 1, 2, 3}) {
        SCOPED_TRACE(LangCode(language));
        CurrentLanguage = language;
        // This has to be set again in every pass: further down the dialog switches to DHD and
        // Apply saves that type, while the first host caption check expects Axia.
        AppSettings->ConsoleType = ConsoleTypeAxiaIQ;
        TfrmSettings dlg(nullptr, nullptr);
        // The title and the tool tip are not the text of any label or button, so the searches
        // below would miss them and they are added by hand.
        std::vector<std::string> texts = {dlg.windowTitle().toStdString(),
                                          dlg.ApplyButton()->toolTip().toStdString()};
        // The search goes through all levels of children and includes hidden widgets, so the texts
        // of panels that belong to other types are collected too.
        for (const QLabel* label : dlg.findChildren<QLabel*>())
            texts.push_back(StripMnemonic(label->text()).toStdString());
        for (const QAbstractButton* button : dlg.findChildren<QAbstractButton*>())
            texts.push_back(StripMnemonic(button->text()).toStdString());
        // Of a combo box every item is collected, not just the selected one.
        for (const QComboBox* combo : dlg.findChildren<QComboBox*>())
            for (const QString& item : Items(combo))
                texts.push_back(item.toStdString());
        for (int i = 0; i < dlg.Pages()->count(); ++i)
            texts.push_back(StripMnemonic(dlg.Pages()->tabText(i)).toStdString());
        // The check goes one way: every expected text must be present, but a text in the dialog
        // that has no row here is not reported. A new caption therefore needs its own row to be
        // tested.
        for (const TTexts& row : shown)
            EXPECT_NE(std::find(texts.begin(), texts.end(), row[language]), texts.end())
                << row[language];

        // The host caption depends on the type and is checked apart from the table, once for each
        // family. The round brackets around the list are needed because the macro would otherwise
        // take the commas between the braces as separators of its arguments.
        EXPECT_EQ(
            StripMnemonic(dlg.HostLabel()->text()).toStdString(),
            (TTexts{"LiveWire-host", "Hôte LiveWire", "LiveWire host", "LiveWire-Host"}[language]));
        Choose(dlg, 1);
        EXPECT_EQ(StripMnemonic(dlg.HostLabel()->text()).toStdString(),
                  (TTexts{"DHD-core", "Core DHD", "DHD core", "DHD-Core"}[language]));

        // What the learn label says without a connected console, and after Apply.
        dlg.Targets().front().Button->click();
        // No engine was given to the dialog, so learning cannot start and the label has to explain
        // what to do first.
        EXPECT_EQ(dlg.LearnLabel()->text().toStdString(),
                  (TTexts{"Niet verbonden met deze mengtafel: kies type, adres en poort en druk "
                          "op Toepassen.",
                          "Pas connecté à cette console : choisissez type, adresse et port puis "
                          "cliquez sur Appliquer.",
                          "Not connected to this console: choose type, address and port and press "
                          "Apply.",
                          "Nicht mit diesem Mischpult verbunden: Typ, Adresse und Port wählen und "
                          "Übernehmen drücken."}[language]));
        // The scan has its own message on the same label, which replaces the one from the learn
        // button.
        dlg.AirenceScanButton()->click();
        EXPECT_EQ(dlg.LearnLabel()->text().toStdString(),
                  (TTexts{"Airence niet verbonden: kies de Airence, druk op Toepassen en probeer "
                          "opnieuw.",
                          "Airence non connectée : sélectionnez-la, cliquez sur Appliquer et "
                          "réessayez.",
                          "Airence is not connected: select it, press Apply and try again.",
                          "Airence nicht verbunden: auswählen, Übernehmen drücken und erneut "
                          "versuchen."}[language]));
        // On the console page the answer to Apply goes to the learn label; the network page has a
        // label of its own for it.
        dlg.ApplyButton()->click();
        EXPECT_EQ(dlg.LearnLabel()->text().toStdString(),
                  (TTexts{"Bewaard. De mengtafel wordt opnieuw verbonden.",
                          "Enregistré. La console est reconnectée.",
                          "Saved. The console is reconnecting.",
                          "Gespeichert. Das Mischpult wird neu verbunden."}[language]));
        // Apply on the network page answers there.
        dlg.Pages()->setCurrentWidget(dlg.TabNetwork());
        dlg.ApplyButton()->click();
        EXPECT_EQ(dlg.NetStatus()->text().toStdString(),
                  (TTexts{"Bewaard en in gebruik.", "Enregistré et appliqué.", "Saved and in use.",
                          "Gespeichert und übernommen."}[language]));
        // The earlier "Saved" message on the console page must be gone, so that the dialog does
        // not show two answers at once.
        EXPECT_TRUE(dlg.LearnLabel()->text().isEmpty());
        // "1.2.3" has three parts and is refused as a listen address. The error must replace the
        // success message on the network page, with both the general part and the reason in the
        // chosen language.
        dlg.ListenAddressEdit()->setText("1.2.3");
        dlg.ApplyButton()->click();
        EXPECT_EQ(
            dlg.NetStatus()->text().toStdString(),
            (TTexts{"Instellingen niet bewaard: Ongeldig luisteradres: 1.2.3",
                    "Paramètres non enregistrés : Adresse d'écoute non valide : 1.2.3",
                    "Settings not saved: Invalid listen address: 1.2.3",
                    "Einstellungen nicht gespeichert: Ungültige Lauschadresse: 1.2.3"}[language]));
    }
}

// The status page's box: checked means every address (empty), unchecked loopback;
// a hand-set address stays while the box keeps its state. Ports are kept in range
// and the edits show what was saved.
TEST_F(TSettingsDlgTest, StatusAddressFollowsTheBoxAndEditsShowWhatWasSaved) {
    const struct TCase {
        const char* Loaded;
        bool Check;
        const char* Saved;
    } cases[] = {{"127.0.0.1", false, "127.0.0.1"}, {"127.0.0.1", true, ""},
                 {"", false, "127.0.0.1"},          {"", true, ""},
                 {"127.0.0.5", true, "127.0.0.5"},  {"127.0.0.5", false, "127.0.0.1"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Loaded) + (c.Check ? " checked" : " unchecked"));
        AppSettings->StatusAddress = c.Loaded;
        TfrmSettings dlg(nullptr, nullptr);
        EXPECT_EQ(dlg.StatusReachableCheck()->isChecked(), std::string(c.Loaded) != "127.0.0.1");
        // In half of the cases this sets the state the box already has. That stands for a user who
        // leaves the box alone.
        dlg.StatusReachableCheck()->setChecked(c.Check);
        dlg.StatusPortEdit()->setText("99999");
        dlg.ListenPortEdit()->setText("0");
        // Apply is used here and not OK because the dialog stays open, so the edits can be read
        // after the save.
        dlg.ApplyButton()->click();
        EXPECT_EQ(AppSettings->StatusAddress, c.Saved);
        EXPECT_EQ(AppSettings->StatusPort, 65535);
        EXPECT_EQ(AppSettings->ListenPort, 1);
        // The edits must be refreshed with the clamped values: 99999 becomes 65535 and 0 becomes
        // 1. Otherwise the user would go on seeing a port that is not in use.
        EXPECT_EQ(dlg.StatusPortEdit()->text().toStdString(), "65535");
        EXPECT_EQ(dlg.ListenPortEdit()->text().toStdString(), "1");
    }
}

// One long item (AutoFind's, in the longest language) widens the port list
// instead of shrinking the font of every port in it.
TEST_F(TSettingsDlgTest, TheArduinoPortListKeepsTheDialogFont) {
    for (const uint8_t language : {0, 1, 2, 3}) {
        SCOPED_TRACE(LangCode(language));
        CurrentLanguage = language;
        TfrmSettings dlg(nullptr, nullptr);
        // Font sizes are compared in pixels, the unit this check expects to be the same for the
        // list and the dialog.
        EXPECT_EQ(dlg.IoPort()->font().pixelSize(), dlg.font().pixelSize());
        // The text is measured with the list's own font, so a smaller font could pass the width
        // check below; the size check above rules that out.
        const QFontMetrics metrics(dlg.IoPort()->font());
        for (int i = 0; i < dlg.IoPort()->count(); ++i)
            EXPECT_LT(metrics.horizontalAdvance(dlg.IoPort()->itemText(i)), dlg.IoPort()->width());
    }
    // 2 is English, the language in which other tests here write their expected texts.
    CurrentLanguage = 2;
}
