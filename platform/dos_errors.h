// The DOS error numbers, which the DOS services return (dos.h) and the
// programs end with; a module that only ends with one needs no more of DOS.
#pragma once

constexpr int kDosOk = 0;
constexpr int kDosInvalidFunction = 1;
constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosTooManyOpenFiles = 4;
constexpr int kDosAccessDenied = 5;
constexpr int kDosInvalidHandle = 6;
constexpr int kDosInsufficientMemory = 8;
constexpr int kDosInvalidAccess = 12;
constexpr int kDosInvalidData = 13;  // a file's contents beyond what its format allows
constexpr int kDosInvalidDrive = 15;
constexpr int kDosNotSameDevice = 17;
constexpr int kDosNoMoreFiles = 18;
constexpr int kDosWriteFault = 29;
constexpr int kDosReadFault = 30;
constexpr int kDosLockViolation = 33;
constexpr int kDosDiskFull = 39;
constexpr int kDosFileExists = 80;
