export default {
  title: "Chiffreur de fichiers"
};
