export default {
  selectAll: "Tout sélectionner",
  title: "Infos disque"
};
