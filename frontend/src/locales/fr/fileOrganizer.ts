export default {
  title: "Organiseur de fichiers"
};
