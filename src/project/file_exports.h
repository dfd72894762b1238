// Internals of the file-level exports UpdateFile, UpdateFileB, UpdateFileC,
// CalChecksumW and CalChecksumA.
#pragma once

#include <string>

#include "project/project_call.h"
#include "tvkapi.h"

namespace tvk::project {

// 8-bit paths of the exports are widened into 104 wide characters.
constexpr size_t kMaxNarrowPath = 103;

// Sets buffer info->bufIndex of the project to 0xFF, from bufOffset over
// bufSize as the project's table holds them (low 32 bits, signed). Writes
// nothing when the project does not open for update, the offset is
// negative or the size is not positive.
void FillBufferBlank(const ProjectCall& project, const wchar_t* prjPath, const PrjFileInfo* info);

// The wide form of an 8-bit path. A path over kMaxNarrowPath characters or
// not valid in the code page becomes the empty path, which names no file.
std::wstring WidenPath(const char* path);

}  // namespace tvk::project
