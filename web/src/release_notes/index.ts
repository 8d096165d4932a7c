// Puts the release-notes dialog among the shell's global dialogs.
import { fillSlot } from "../app/shell/slots";
import { ReleaseNotesDialog } from "./ReleaseNotesDialog";

fillSlot("releaseNotes", ReleaseNotesDialog);
