/*
 * TovAppAuth.h - administrators on proof, and the access password of the web
 * interface (TovAppAuth.cpp).
 */

#ifndef TOVAPPAUTH_H
#define TOVAPPAUTH_H

#include <pappl/pappl.h>

#include <string>

/* The app's own IPP operation (vendor range) that sets the access password,
   and its one operation attribute. */
constexpr int kTovAppOpSetAccessPassword = 0x4054;
constexpr const char *kTovAppAccessPasswordAttr = "tovira-access-password";

/* Whether PAPPL's entries that the app's checks call were found. */
bool TovAppAuthEntriesFound();

/* After a request that may have made a job, and when PAPPL frees a job: the
   jobs whose owner's name nothing proved. */
void TovAppAuthNoteJob(pappl_client_t *client, pappl_printer_t *printer);
void TovAppAuthForgetJob(pappl_job_t *job);

/* The set-password request, from PAPPL's operation callback: false when the
   request is another operation. */
bool TovAppAccessPasswordOperation(pappl_client_t *client);

/* Whether a password may be the access password; why not otherwise. */
bool TovAppAccessPasswordValid(const std::string &password, std::string &why);

/* The "password" sub-command. */
int TovAppPasswordCommand(const char *baseName, int numOptions, cups_option_t *options,
                          int numFiles, char **files, void *data);

#endif
