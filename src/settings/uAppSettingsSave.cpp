/*
 * Lays the current field values over the settings file as it stands on disk and replaces the file
 * only when its text changes. Save parses the file into a document, VisitKeys runs the key table
 * through TWriter to set the values, and the document's text goes out by ReplaceFileAtomic.
 * Failures end as one-line reasons, built by the text functions here, which ReadWholeFile and
 * WriteFileAtomic use too. Deliberate refusals go through Refuse, which also raises OnSaveRefused,
 * using told-flags that copies of the settings share.
 */
#include "uAppSettings.h"

#include "uAppSettingsFile.h"
#include "uFile.h"
#include "uIniDocument.h"
#include "uLanguage.h"
#include "uText.h"

#include <cerrno>
#include <filesystem>
#include <fmt/printf.h>
#include <system_error>

namespace kivo {

namespace {

namespace fs = std::filesystem;

// Writing the fields into the document.
struct TWriter {
    TIniDocument& Doc;
    void Text(std::string_view S, std::string_view K, std::string& AField) const {
        Doc.Set(S, K, AField);
    }
    void Kind(std::string_view S, std::string_view K, std::string& AField) const {
        Doc.Set(S, K, AField);
    }
    void Bool(std::string_view S, std::string_view K, bool& AField) const {
        // Set compares texts, not meanings: a file with "Loggen=true" and the field on gets
        // "Loggen=1", while "Loggen=1" keeps its bytes.
        Doc.Set(S, K, AField ? "1" : "0");
    }
    // The two bounds only fit the key table's call; the number is written as the field holds it,
    // without clamping.
    void Int(std::string_view S, std::string_view K, int32_t& AField, int32_t = NoLow,
             int32_t = NoHigh) const {
        Doc.Set(S, K, std::to_string(AField));
    }
    void Port(std::string_view S, std::string_view K, int32_t& AField) const {
        Doc.Set(S, K, std::to_string(AField));
    }
    // A key for the few stations that need it: written once it is in the file or
    // differs from its default, so other files keep their layout.
    void Optional(std::string_view S, std::string_view K, int32_t& AField, int32_t, int32_t,
                  int32_t ADefault) const {
        // With the default 64, a file without LogLimietMB gets no line for 64 but does for 100.
        // Going back to 64 then writes 64, because Find sees the key and the old 100 must not
        // stay.
        if (AField != ADefault || Doc.Find(S, K) != nullptr)
            Doc.Set(S, K, std::to_string(AField));
    }
};

// AKept names the file that holds the contents when a replace on Windows failed
// halfway and could not put the old file back (uFile.h); empty otherwise.
std::string WriteErrorText(const std::string& AFileName, int AErr, const std::string& AKept) {
    // Each translation needs the same two %s in the same order, file name first and reason second,
    // because the arguments are fixed.
    std::string text = fmt::sprintf(LangText("Kan bestand \"%s\" niet schrijven: %s",
                                             "Impossible d'écrire le fichier \"%s\" : %s",
                                             "Cannot write file \"%s\": %s",
                                             "Datei \"%s\" kann nicht geschrieben werden: %s"),
                                    AFileName, FileErrorText(AErr));
    if (!AKept.empty())
        text += fmt::sprintf(LangText("; de inhoud staat nu in \"%s\"",
                                      " ; le contenu se trouve maintenant dans \"%s\"",
                                      "; its contents are kept in \"%s\"",
                                      "; der Inhalt liegt jetzt in \"%s\""),
                             AKept);
    return OneLineText(text);
}

} // namespace

std::string FileErrorText(int AErr) {
    // The file module's own codes are tested before the value is looked up as an errno, since the
    // system has no text for them.
    if (AErr == FileErrNotRegular)
        return LangText("geen gewoon bestand", "pas un fichier ordinaire", "not a regular file",
                        "keine normale Datei");
    if (AErr == FileErrTooLarge)
        return LangText("groter dan 16 MiB", "plus de 16 Mio", "larger than 16 MiB",
                        "größer als 16 MiB");
    if (AErr == FileErrReadOnly)
        return LangText("alleen-lezen", "en lecture seule", "read-only", "schreibgeschützt");
    return std::error_code(AErr, std::generic_category()).message();
}

std::string ReadErrorText(const std::string& AFileName, const std::string& AReason) {
    return OneLineText(fmt::sprintf(
        LangText("Kan bestand \"%s\" niet lezen: %s", "Impossible de lire le fichier \"%s\" : %s",
                 "Cannot read file \"%s\": %s", "Datei \"%s\" kann nicht gelesen werden: %s"),
        AFileName, AReason));
}

std::string ReadErrorText(const std::string& AFileName, int AErr) {
    return ReadErrorText(AFileName, FileErrorText(AErr));
}

// ---------------------------------------------------------------------------
// Text file helpers

std::string OneLineText(std::string_view AText) {
    std::string out;
    out.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
        // CR LF counts as one break and gives one blank: "a\r\nb\n" becomes "a b " and, after the
        // trim, "a b". Two separate breaks in a row give two blanks.
        if (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else if (AText[i] == '\r' || AText[i] == '\n') {
            out += ' ';
        } else {
            out += AText[i];
        }
    }
    // TrimView gives a view into the local string, so the result is copied before that string
    // goes.
    return std::string(TrimView(out));
}

bool ReadWholeFile(const std::string& AFileName, std::string& AContent, std::string& AError) {
    AError.clear();
    int err = 0;
    if (ReadRegularFile(AFileName, FileReadCap, AContent, err))
        return true;
    AError = ReadErrorText(AFileName, err);
    return false;
}

bool WriteFileAtomic(const std::string& AFileName, std::string_view AContent, std::string& AError) {
    AError.clear();
    int err = 0;
    std::string kept;
    if (ReplaceFileAtomic(AFileName, AContent, err, kept))
        return true;
    AError = WriteErrorText(AFileName, err, kept);
    return false;
}

bool TAppSettings::Refuse(bool TRefusalsTold::*AFlag, const std::string& AReason,
                          std::string& AError) {
    AError = AReason;
    FSaveRefused = true;
    // The flag is set before the handler runs, and also when there is none, so a handler attached
    // after the first refusal does not hear that reason again. AError and FSaveRefused are set on
    // every refusal.
    if (!((*FTold).*AFlag)) {
        (*FTold).*AFlag = true;
        if (OnSaveRefused)
            OnSaveRefused(AReason);
    }
    return false;
}

bool TAppSettings::Save(std::string& AError) {
    AError.clear();
    // SaveRefused() speaks of this Save alone; other failures, such as a folder that cannot be
    // created, leave it false.
    FSaveRefused = false;
    try {
        const std::string name = fs::path(FFileName).filename().string();
        // Tested before anything on disk is touched: the fields may be mere defaults here, and
        // writing them would overwrite the station's values.
        if (FLoadFailed)
            return Refuse(&TRefusalsTold::Unread,
                          fmt::sprintf(LangText("%s kon bij de start niet gelezen worden",
                                                "%s n'a pas pu être lu au démarrage",
                                                "%s could not be read at start",
                                                "%s konnte beim Start nicht gelesen werden"),
                                       name),
                          AError);
        const std::string folder = fs::path(FFileName).parent_path().string();
        // A bare file name has an empty parent path and needs no folder. Otherwise the folder must
        // exist before the replace, which puts its temporary file there.
        if (int err = 0; !folder.empty() && !CreateFolder(folder, err)) {
            AError =
                OneLineText(fmt::sprintf(LangText("Kan map \"%s\" niet aanmaken: %s",
                                                  "Impossible de créer le dossier \"%s\" : %s",
                                                  "Cannot create folder \"%s\": %s",
                                                  "Ordner \"%s\" kann nicht angelegt werden: %s"),
                                         folder, FileErrorText(err)));
            return false;
        }
        // Start from the file as it is now, so what this program does not know survives.
        TIniDocument doc;
        std::string content;
        bool exists = false;
        if (int err = 0; ReadRegularFile(FFileName, FileReadCap, content, err)) {
            doc.Parse(content);
            // The file may have changed since Load, so its bytes are checked again before they are
            // replaced.
            if (const std::string junk = NotSettingsReason(content, doc, *this); !junk.empty()) {
                AError = ReadErrorText(FFileName, junk);
                return false;
            }
            exists = true;
        } else if (!IsMissingFileError(err)) {
            AError = ReadErrorText(FFileName, err);
            return false;
        }
        VisitKeys(*this, TWriter{doc});
        // Untouched lines come back byte for byte, so equal text means there is nothing to save. A
        // section that stands twice comes out merged, which counts as a change.
        const std::string text = doc.Text();
        // Nothing to change: the file stays untouched (a read-only one as well).
        if (exists && text == content)
            return true;
        int err = 0;
        std::string kept;
        if (ReplaceFileAtomic(FFileName, text, err, kept))
            return true;
        // Reached only when the text differs, so a read-only file that already holds these values
        // still saves successfully.
        if (err == FileErrReadOnly)
            return Refuse(&TRefusalsTold::ReadOnly,
                          fmt::sprintf(LangText("%s is alleen-lezen", "%s est en lecture seule",
                                                "%s is read-only", "%s ist schreibgeschützt"),
                                       name),
                          AError);
        AError = WriteErrorText(FFileName, err, kept);
        return false;
    } catch (const std::exception& e) {
        // Keeps the promise that Save does not throw: path, formatting and memory errors become a
        // reason on one line.
        AError = OneLineText(e.what());
        return false;
    }
}

bool TAppSettings::Save() {
    std::string error;
    return Save(error);
}

} // namespace kivo
