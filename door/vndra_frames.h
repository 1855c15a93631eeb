/* vndra: the frame ids a graphical client and the door speak.
 *
 * A host passes the client's submitted frame to HARBEX_FRAME with its id
 * and sends what the door answers (command 10080, "id;text") back to the
 * client. The door's frames lie in 635000 to 635020; the ids of that range
 * not listed here are never sent and never acted on.
 */
#ifndef VENDORIA_DOOR_VNDRA_FRAMES_H_
#define VENDORIA_DOOR_VNDRA_FRAMES_H_

enum {
  VNDRA_FRAME_START = 635000,       /* door to client: the start-up data */
  VNDRA_FRAME_ITEM_DETAIL = 635005, /* asks for one item; answered */
  VNDRA_FRAME_BANK_CHECK = 635006,  /* check, routing, account; answered */
  VNDRA_FRAME_INFO = 635007,        /* asks for the information text */
  VNDRA_FRAME_ORDER_NAMES = 635011, /* company and names; starts an order */
  VNDRA_FRAME_ADDRESS = 635012,     /* street, city, state, zip */
  VNDRA_FRAME_BANK = 635013,        /* check, routing and account numbers */
  VNDRA_FRAME_ITEMS = 635014,       /* up to 16 flags of the bought items */
  VNDRA_FRAME_AMOUNT = 635015,      /* the amount; the order is stored */
  VNDRA_FRAME_IDENTITY = 635016,    /* licence, social security, phone */
  VNDRA_FRAME_CLOSE = 635020        /* the client closes */
};

#endif /* VENDORIA_DOOR_VNDRA_FRAMES_H_ */
