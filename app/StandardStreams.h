#pragma once

namespace tovrel {

// Started with standard input, output or error closed, the next descriptor opened (a port, the
// signal hand-off's socket) would take its number, and progress text would go into it. Each
// missing one is the null device instead; called before anything else is opened.
void keepStandardStreamsOpen();

} // namespace tovrel
