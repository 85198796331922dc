// resource_ids.h - identifiers of the program's resources, shared by the
// resource script (keraunel.rc) and the shell's code.
#pragma once

// The configuration dialog template.
#define IDD_CONFIG 2003
// Its Exit button ("E&xit").
#define IDC_EXIT_BUTTON 1019
// String table entry holding the display name the screen-saver host lists.
#define IDS_DESCRIPTION 1
// Name of the icon group the dialog shows.
#define IDI_FULMORA "FULMORAICON"
// Identifier of the single icon image inside that group.
#define IDI_FULMORA_IMAGE 1
