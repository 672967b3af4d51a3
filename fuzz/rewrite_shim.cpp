// Plays another process that writes into the file while the viewer loads
// it, at the worst moment: when the viewer hands the file's map to PCL's
// body reader, after every check, the contents of the file REWRITE_WITH
// are written into REWRITE_FILE at offset REWRITE_AT; then PCL's own
// reader runs. Loaded with LD_PRELOAD by rewrite.sh.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <pcl/io/pcd_io.h>

static void rewriteFile()
{
    char bytes[4096];
    int from = open(getenv("REWRITE_WITH"), O_RDONLY);
    int to = open(getenv("REWRITE_FILE"), O_WRONLY);
    ssize_t n = from >= 0 ? read(from, bytes, sizeof bytes) : -1;
    if (to < 0 || n <= 0 || pwrite(to, bytes, (size_t)n, atoll(getenv("REWRITE_AT"))) != n)
        _exit(99); // the test would prove nothing
    close(from);
    close(to);
}

int pcl::PCDReader::readBodyBinary(const unsigned char *map, pcl::PCLPointCloud2 &cloud,
                                   int version, bool compressed, unsigned int dataIdx)
{
    typedef int (*Reader)(pcl::PCDReader *, const unsigned char *, pcl::PCLPointCloud2 &, int,
                          bool, unsigned int);
    Reader pcl = (Reader)dlsym(RTLD_NEXT,
                               "_ZN3pcl9PCDReader14readBodyBinaryEPKhRNS_14PCLPointCloud2Eibj");
    rewriteFile();
    return pcl(this, map, cloud, version, compressed, dataIdx);
}
