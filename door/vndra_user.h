/* vndra: the caller's user record as the door reads and changes it.
 *
 * A host answers command 10030 with the address of the current caller's
 * record (docs/host-api.md). After a purchase the door changes two fields
 * of it in place; everything else in the record is the host's own.
 */
#ifndef VENDORIA_DOOR_VNDRA_USER_H_
#define VENDORIA_DOOR_VNDRA_USER_H_

enum {
  /* Expiry date as the eight characters MM-DD-YY; no terminator is read
   * or written. */
  VNDRA_USER_EXPIRY_OFFSET = 108,
  VNDRA_USER_EXPIRY_WIDTH = 8,
  /* Security level, one unsigned byte. */
  VNDRA_USER_LEVEL_OFFSET = 1166,
  /* The least a record may hold: it ends with the level byte. */
  VNDRA_USER_RECORD_MIN_SIZE = VNDRA_USER_LEVEL_OFFSET + 1
};

#endif /* VENDORIA_DOOR_VNDRA_USER_H_ */
