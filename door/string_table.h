/* The door's string table, ids 2000 to 2007: the fixed texts of the
 * receipt. One list for both forms of the table: strings.cc builds it into
 * the program on Linux, and strings.rc makes it a STRINGTABLE resource of
 * vndra.dll and ordmend.exe on Windows (windres runs this file through the
 * C preprocessor). Each text is one literal of at most 80 characters.
 * 2005 and 2007 are carried but not used. */
#ifndef VENDORIA_DOOR_STRING_TABLE_H_
#define VENDORIA_DOOR_STRING_TABLE_H_

#define VNDRA_TEXT_2000 "Thank you, "
#define VNDRA_TEXT_2001 "for your purchase."
#define VNDRA_TEXT_2002 "Here is a list of the item(s) you purchased and the total:"
#define VNDRA_TEXT_2003 "Again thanks for your purchase!!!"
#define VNDRA_TEXT_2004 "If you have any questions regarding this transaction, Please contact your sysop."
#define VNDRA_TEXT_2005 "Unable to create file,  Contact your Sysop for a copy of the receipt!"
#define VNDRA_TEXT_2006 "Your total is: "
#define VNDRA_TEXT_2007 "Thank you for using Paywell Express(tm) by Kestrel Clearing Lines"

#endif /* VENDORIA_DOOR_STRING_TABLE_H_ */
