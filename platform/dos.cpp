// Minimal DOS file services; the full module (paths, case matching, error numbers) replaces this.
#include "platform/dos.h"
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
static int Err(int e){ return e==ENOENT?2:e==ENOTDIR?3:5; }
std::string DosHostPath(const std::string& p){ std::string s=p; for(char&c:s) if(c=='\\') c='/'; if(s.size()>=2&&s[1]==':') s=s.substr(2); return s; }
int DosOpen(const std::string& path, DosAccess a, int& h){ int fl=a==DosAccess::kRead?O_RDONLY:a==DosAccess::kWrite?O_WRONLY:O_RDWR; h=open(DosHostPath(path).c_str(),fl|O_CLOEXEC); if(h<0) return Err(errno); struct stat st; fstat(h,&st); if(S_ISDIR(st.st_mode)){close(h);h=-1;return 5;} return 0; }
int DosCreate(const std::string& path, int& h){ h=open(DosHostPath(path).c_str(),O_RDWR|O_CREAT|O_TRUNC|O_CLOEXEC,0644); return h<0?Err(errno):0; }
int DosOpenAppend(const std::string& path, int& h){ h=open(DosHostPath(path).c_str(),O_WRONLY|O_CREAT|O_APPEND|O_CLOEXEC,0644); return h<0?Err(errno):0; }
int DosRead(int h, void* b, uint32_t n, uint32_t& d){ ssize_t r=read(h,b,n); if(r<0){d=0;return 30;} d=(uint32_t)r; return 0; }
int DosWrite(int h, const void* b, uint32_t n, uint32_t& d){ ssize_t r=write(h,b,n); if(r<0){d=0;return 29;} d=(uint32_t)r; return 0; }
int DosSeek(int h, int64_t o, DosSeekFrom f, int64_t& p){ p=lseek(h,o,f==DosSeekFrom::kStart?SEEK_SET:f==DosSeekFrom::kCurrent?SEEK_CUR:SEEK_END); return p<0?6:0; }
int DosFileSize(int h, int64_t& s){ struct stat st; if(fstat(h,&st)) return 6; s=st.st_size; return 0; }
int DosTruncate(int){ return 0; }
int DosClose(int h){ return close(h)?6:0; }
int DosRename(const std::string& a, const std::string& b){ return rename(DosHostPath(a).c_str(),DosHostPath(b).c_str())?Err(errno):0; }
int DosDelete(const std::string& p){ return unlink(DosHostPath(p).c_str())?Err(errno):0; }
bool DosFileExists(const std::string& p){ return access(DosHostPath(p).c_str(),R_OK)==0; }
int DosLockFile(int){return 0;} int DosUnlockFile(int){return 0;}
int DosGetDrive(){return 2;} int DosSetDrive(int){return 0;}
int DosGetCurrentDirectory(int, std::string& p){p="C:\\";return 0;}
int DosChangeDirectory(const std::string&){return 0;}
std::string DosGetEnv(const std::string& n){ const char*v=getenv(n.c_str()); return v?v:""; }
int DosExec(const std::string&, const std::string&, int& c){c=0;return 2;}
uint16_t DosVersion(){return 5;}
