#include "uProgramFolder.h"

#include "uFile.h"
#include "uProgramFolderOs.h"

namespace kivo {

std::string ProgramFolderFor(const std::string& AExeFolder) {
    if (!IsSystemFolder(AExeFolder) && os::CanWriteIn(AExeFolder))
        return AExeFolder;
    return UserConfigFolder();
}

std::string ProgramFolder() {
    std::string folder = os::EnvText("KIVO_IO_HOME");
    folder =
        folder.empty() ? ProgramFolderFor(ExecutableFolder()) : os::StripTrailingSeparator(folder);
    // A folder that cannot be made shows itself when the first file in it fails.
    int err = 0;
    CreateFolder(folder, err);
    return folder;
}

} // namespace kivo
