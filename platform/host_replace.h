// Replacing a host file by a new one in a single step, for the safe save: the file a DOS or host
// path really names (alias and symbolic links resolved), a scratch file beside it that no other
// process can take and that goes away when the process ends or is stopped, and the one rename
// that puts it in place.
#pragma once
#include <string>

namespace pc {

class DosServices;

// The host file that a save to `path` (a DOS path, perhaps through an alias, or a host path)
// must end in: a long name under its own host name, a symbolic link followed to the file it
// names (which may not exist yet). "" when the folder does not exist or the links loop.
std::string replacementTarget(DosServices& dos, const std::string& path);

// Creates a new scratch file in the folder of host file `target`, under a name of this process
// ("vmsave-PID-N.$$$") that never takes an existing file, and registers it for removal at exit
// and on SIGINT/SIGTERM. When `target` exists the scratch file gets its permission bits, and
// its owner and group where the process may set them (a group that cannot be kept gets no
// rights). Returns the DOS handle, or -1; `scratch` receives the scratch file's host path.
int createReplacement(DosServices& dos, const std::string& target, std::string& scratch);

// Puts the closed scratch file in the place of `target` in one atomic rename, so that `target`
// is at every moment the old file or the new one. The scratch's data reaches the disk first.
// False when the host refuses; the scratch file is then still there, `target` untouched.
bool commitReplacement(DosServices& dos, const std::string& scratch, const std::string& target);

// Tests: the next `count` commits fail as a rename that the host refuses.
void failReplacementsForTesting(int count);

}  // namespace pc
