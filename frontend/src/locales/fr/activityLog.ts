export default {
  title: "Journal d'activité"
};
