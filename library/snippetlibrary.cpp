#include "library/snippetlibrary.h"
