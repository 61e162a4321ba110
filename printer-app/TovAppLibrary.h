/*
 * TovAppLibrary.h - the library's own definition behind one of the entry
 * points that the program defines in front of it (see docs/printer-app.md,
 * "Where the app steps in front of PAPPL").
 */

#ifndef TOVAPPLIBRARY_H
#define TOVAPPLIBRARY_H

#include <dlfcn.h>

/* The next definition of 'name' after the program's own, of the same type
   as the program's 'self'; nullptr when the libraries have none. */
template <typename Function> Function *TovAppLibraryEntry(Function *self, const char *name)
{
    (void)self;
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

#endif
