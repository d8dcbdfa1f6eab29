#pragma once
// Named points before each step that changes the workspace on disk (a write, fsync, rename or
// removal of a copy, a base copy or a state file), so that tests can stop a client exactly there
// and check what the next start finds. Without a handler a point costs a call and one relaxed
// load.
//
// The names, "<what>.<step>": state.write, state.fsync, state.rename, state.folder-fsync,
// state.temp-unlink and state.unlink ("file.cfg" and the other state files); copy.fsync,
// copy.rename and copy.unlink (a user's copy); base.write, base.rename and base.unlink (its base
// copy); conflict.write, conflict.rename and conflict.unlink (an edit set aside); upload.write and
// reuse.write (a copy staged for an upload, a download filled from a base copy), partial.unlink
// (what a failed copy left); folder.rename, folder.rmdir and folder.remove (stamp folders).
namespace tolva::workspace {

using CrashPointHandler = void (*)(const char* name);

// Calls the installed handler, if any, with the point's name (a stable string literal).
void CrashPoint(const char* name);

// For tests; null removes the handler. The handler runs on whichever thread reaches a point.
void SetCrashPointHandler(CrashPointHandler handler);

}  // namespace tolva::workspace
