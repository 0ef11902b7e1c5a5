export default {
  cancel: "Annuler",
  multiDirPlaceholder: "Un chemin par ligne",
  selectAll: "Tout sélectionner",
  title: "Infos disque"
};
