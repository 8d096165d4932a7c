// Puts the update notifier into the header.
import { fillSlot } from "../app/shell/slots";
import { UpdateNotifier } from "./UpdateNotifier";

fillSlot("updateNotifier", UpdateNotifier);
