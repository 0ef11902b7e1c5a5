export default {
  title: "Fichiers similaires"
};
