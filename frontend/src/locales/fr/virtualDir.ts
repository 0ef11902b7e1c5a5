export default {
  title: "Dossiers virtuels"
};
