// A small host program: starts the runtime's services, drives simulated
// devices and prints what the runtime does.
#include "Foundation/LogSink.h"
#include "Foundation/LogWriter.h"

#include <cstdio>

int main()
{
    Korvane::setLogSink(Korvane::makeStderrLogSink());
    LogWriter_info("Oskell host example starting", "main", "<>");
    std::printf("Oskell host: logging through the funnel to standard error\n");
    LogWriter_info("Oskell host example done", "main", "<>");
    return 0;
}
