// The pet's place in the App: the paw button in the header's pet slot, which
// also hosts the dialog, the roaming sprite, the quips and the companion.
import { fillSlot } from "../app/shell/slots";
import { PetHost } from "./PetHost";

fillSlot("petLauncher", PetHost);

export { petComments, petEnabled, petRoams } from "./predicates";
