// The DOS services the program asks of MS-DOS and its command interpreter.
// Paths are DOS paths ("c:\qbmem\qmm.sys", or relative to the utility disk,
// the current directory); results follow DOS: 0 or -1 where a status is given.
#pragma once
#include <cstddef>
#include <cstdint>

// Function 43h (get attributes): 0 when the file or directory exists, -1 otherwise.
int16_t file_exists(const char* path);
// Function 43h with its answer: the attribute byte (DOS_ATTRIBUTE_DIRECTORY,
// DOS_ATTRIBUTE_READ_ONLY), or -1 when no file or directory is there.
constexpr int16_t DOS_ATTRIBUTE_READ_ONLY = 0x01;
constexpr int16_t DOS_ATTRIBUTE_DIRECTORY = 0x10;
int16_t file_attributes(const char* path);
// Function 56h; the result is not read by the program.
int16_t rename_file(const char* old_name, const char* new_name);
// Function 41h; the result is not read by the program.
int16_t delete_file(const char* path);

// Runs one line through the command interpreter ("/c" and the line) and waits;
// the interpreter's output is BIOS teletype output on the screen. Returns the
// interpreter's exit status, or -1 when no interpreter could be started.
int16_t run_command(const char* line);
// Runs the program file at path (no search) with args[1..] as its command
// tail (args ends with a null entry), hands it the terminal and waits.
int16_t run_program(const char* path, const char* const* args);

// Function 36h (get disk free space) for drive number 1 = A: AX, which is
// FFFFh for a drive that does not exist.
uint16_t dos_disk_free(uint8_t drive);

// Text streams as the C library gives them on DOS: "r", "w", "w+t". On input
// CR LF arrives as LF and Ctrl-Z ends the file; on output LF goes out as CR LF.
// "rb" reads the bytes as they are (the check that copied files are whole).
struct DosFile;
DosFile* dos_fopen(const char* path, const char* mode);
int dos_fgetc(DosFile* file);          // a byte 0..255, or -1 at the end or on an error
int dos_feof(DosFile* file);           // nonzero once the end of the file was met
int dos_ferror(DosFile* file);         // nonzero once a read or write failed
int dos_fputc(int ch, DosFile* file);  // ch, or -1 on an error
// Up to count bytes as dos_fgetc would give them one by one; fewer only at
// the end of the file (Ctrl-Z in text) or on an error.
std::size_t dos_fread(void* data, std::size_t count, DosFile* file);
std::size_t dos_fwrite(const void* data, std::size_t count, DosFile* file); // bytes taken
// Of a stream opened for writing and only written: the bytes it holds (LF
// counted as CR LF), buffered ones included; -1 for a stream only read.
long long dos_ftell(DosFile* file);
// Cuts a stream opened for writing back to its first size bytes (size no
// more than dos_ftell); the next write goes on from there. 0, or -1 on an error.
int dos_ftruncate(DosFile* file, long long size);
int dos_fputs(const char* text, DosFile* file); // 0, or -1 on an error
int dos_fflush(DosFile* file);         // 0, or -1 on an error
int dos_fclose(DosFile* file);         // 0, or -1 when a pending write failed
// The standard exit closes every stream still open.
void dos_close_all_streams();
