/*
 * TovAppDnssd.cpp - PAPPL's look for network printers without avahi.
 *
 * The page that adds a printer lists the network printers that avahi finds.
 * When avahi-daemon does not run, PAPPL has no avahi client and still asks
 * avahi for a service browser, which avahi answers with a failed assertion:
 * one GET of that page ended the server.  PAPPL calls avahi through its
 * dynamic symbol table, and checks for a browser that could not be made;
 * the program's own definition below gives it none when there is no client,
 * so the page lists no network printer and the server goes on.
 */

#include <avahi-client/lookup.h>

#include "TovAppLibrary.h"

extern "C" AvahiServiceBrowser *
avahi_service_browser_new(AvahiClient *client, AvahiIfIndex interface, AvahiProtocol protocol,
                          const char *type, const char *domain, AvahiLookupFlags flags,
                          AvahiServiceBrowserCallback callback, void *userdata)
{
    static const auto make =
        TovAppLibraryEntry(&avahi_service_browser_new, "avahi_service_browser_new");
    if (!client || !make) return nullptr;
    return make(client, interface, protocol, type, domain, flags, callback, userdata);
}
