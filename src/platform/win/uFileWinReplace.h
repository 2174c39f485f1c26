#pragma once
// What the Windows half does when ReplaceFileW fails halfway. ReplaceFileW moves
// the old file to a backup name and the new one into its place in two steps; when
// the second step fails, the old file may stand under the backup name only. The
// steps below never delete a file that holds the only copy of the settings.
// Kept apart from the calls so that the choice can be tested on its own.
namespace kivo::win {

// What is on the disk after a failed replace, and what was tried since.
struct TReplaceState {
    bool TargetThere = false; // a file stands under the settings' own name
    bool BackupThere = false; // the old file under the backup name
    bool TempThere = false;   // the new file under its temporary name
    bool RestoreTried = false;
    bool MoveTried = false;
};

enum class TReplaceStep {
    Done,          // the new file is in place after all: drop the backup
    RestoreBackup, // the old file is only under the backup name: move it back
    MoveNewIn,     // move the new file into place (a plain move replaces or changes nothing)
    KeepOld,       // the old file is in place: drop the new one and report the failure
    KeepLeftovers, // nothing more can be moved: leave every file and say where the settings are
};

TReplaceStep NextReplaceStep(const TReplaceState& AState);

} // namespace kivo::win
