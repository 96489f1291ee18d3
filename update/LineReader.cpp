#include "update/LineReader.h"
